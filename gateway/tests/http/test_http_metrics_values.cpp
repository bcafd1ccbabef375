// Every value /metrics gives, checked against what the same cycle gave the
// API: a plant that does not move and one cycle a minute, so that the
// document, the counters and the metrics all stand still while they are
// read.

#include "http_client.h"
#include "web_host.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

using namespace xk83t_http_test;
using namespace std::chrono_literals;

namespace {


// "name{labels}" to its value, for every sample line.
std::map<std::string, double> samples_of(const std::string& text)
{
    std::map<std::string, double> samples;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.rfind(' ');
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

// Every numeric member of the document, nested objects as "outer.inner".
void numbers_of(const Json::Value& object, const std::string& prefix, std::map<std::string, double>& out)
{
    for (const std::string& name : object.getMemberNames()) {
        const Json::Value& v = object[name];
        if (v.isObject())
            numbers_of(v, prefix + name + ".", out);
        else if (v.isNumeric() && !v.isBool())
            out[prefix + name] = v.asDouble();
    }
}

TEST(HttpMetrics, EveryValueIsTheSameCyclesDocumentOrCounter)
{
    xk83t_e2e::ScratchDir dir;
    // Incoming line A over its limit: one active alarm.
    WebHost host(dir, {"--frozen", "--set", "4=0", "--set", "5=5780"}, {"--interval-ms", "60000"});
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();

    const HttpResult metrics = http_get(host.port(), "/metrics");
    ASSERT_EQ(metrics.status, 200);
    const auto samples = samples_of(metrics.body);
    const Json::Value device = xk83t_e2e::parse_json(http_get(host.port(), "/api/devices").body)["devices"][0];
    const Json::Value document = xk83t_e2e::parse_json(http_get(host.port(), "/api/devices/1/document").body);
    ASSERT_EQ(device["completed"].asUInt64(), 1u) << "a second cycle came: the test reads one cycle's figures";

    const auto sample = [&](const std::string& key) {
        const auto it = samples.find(key);
        return it == samples.end() ? std::nan("") : it->second;
    };
    std::map<std::string, double> numbers;
    numbers_of(document, "", numbers);
    ASSERT_GT(numbers.size(), 200u);
    int nonzero = 0;
    for (const auto& [name, value] : numbers) {
        const double shown = sample("xk83t_signal{device=\"1\",signal=\"" + name + "\"}");
        EXPECT_NEAR(shown, value, std::fabs(value) * 1e-9) << "xk83t_signal of " << name;
        nonzero += value != 0;
    }
    EXPECT_GT(nonzero, 100) << "the simulated plant's values are mostly not 0";

    const std::string d = "{device=\"1\"}";
    struct Expected {
        std::string key;
        double value;
    };
    const Expected expected[] = {
        {"xk83t_cycles_total" + d, device["cycles"].asDouble()},
        {"xk83t_completed_cycles_total" + d, device["completed"].asDouble()},
        {"xk83t_failed_cycles_total" + d, device["failed"].asDouble()},
        {"xk83t_device_online" + d, 1},
        {"xk83t_active_alarms" + d, device["active_alarms"].asDouble()},
        {"xk83t_document_time_seconds" + d, device["document_at"].asDouble()},
    };
    EXPECT_EQ(device["active_alarms"].asUInt(), 1u);
    EXPECT_GT(device["document_at"].asInt64(), 0);
    for (const Expected& e : expected)
        EXPECT_EQ(sample(e.key), e.value) << e.key;

    // The line: one cycle's 41 requests, none failed, each in the histogram.
    const std::string line = "line=\"" + device["line"].asString() + "\"";
    EXPECT_EQ(sample("xk83t_modbus_requests_total{" + line + "}"), 41);
    EXPECT_EQ(sample("xk83t_modbus_request_duration_seconds_count{" + line + "}"), 41);
    EXPECT_EQ(sample("xk83t_modbus_request_duration_seconds_bucket{" + line + ",le=\"+Inf\"}"), 41);
    EXPECT_GT(sample("xk83t_modbus_request_duration_seconds_sum{" + line + "}"), 0);
    for (const char* kind : {"timeout", "bad_frame", "busy", "exception", "lost_line", "cannot_open"})
        EXPECT_EQ(sample("xk83t_modbus_failures_total{" + line + ",kind=\"" + kind + "\"}"), 0) << kind;
    EXPECT_GT(sample("xk83t_history_bytes"), 0);
}

}  // namespace
