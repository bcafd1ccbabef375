// A real Prometheus (Debian's) scraping the host that polls a simulator,
// with the example rules: its queries over the metric families agree with
// the document, and a feeder the simulator overloads raises the alert.

#include "http_client.h"
#include "web_host.h"

#include <json/reader.h>

#include <sim/register_map.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace xk83t_http_test;
using namespace std::chrono_literals;

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors))
        return Json::Value();
    return value;
}

std::string url_encoded(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Waits for the condition, asking at most five times a second.
bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// Prometheus on a free loopback port, scraping one target every second
// and evaluating these rules every second, its data in the test's folder.
class Prometheus {
public:
    Prometheus(const xk83t_e2e::ScratchDir& dir, int target_port, const std::string& rules)
        : port_(xk83t_e2e::free_port())
    {
        std::ofstream(dir.file("rules.yml")) << rules;
        std::ofstream(dir.file("prometheus.yml"))
            << "global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
            << "rule_files: [" << dir.file("rules.yml") << "]\n"
            << "scrape_configs:\n  - job_name: xk83t\n    static_configs:\n      - targets: ['127.0.0.1:"
            << target_port << "']\n";
        process_ = std::make_unique<xk83t_e2e::ChildProcess>(
            std::vector<std::string>{XK83T_PROMETHEUS, "--config.file=" + dir.file("prometheus.yml"),
                                     "--storage.tsdb.path=" + dir.file("tsdb"),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
            dir.file("prometheus.out"), dir.file("prometheus.err"), dir.path());
    }
    ~Prometheus() { process_->stop(10s); }

    // The "data" of an API answer; null while Prometheus cannot answer.
    Json::Value api(const std::string& path_and_query) const
    {
        HttpResult r;
        try {
            r = http_get(port_, "/api/v1/" + path_and_query);
        } catch (const std::exception&) {
            return Json::Value();  // not listening yet
        }
        const Json::Value body = parse(r.body);
        return r.status == 200 && body["status"].asString() == "success" ? body["data"] : Json::Value();
    }
    Json::Value query(const std::string& expression) const
    {
        return api("query?query=" + url_encoded(expression))["result"];
    }

private:
    int port_;
    std::unique_ptr<xk83t_e2e::ChildProcess> process_;
};

// The example rules with every hold time at none: how long a condition
// must hold is promtool's test to check; here the expressions meet real series.
std::string rules_without_hold_times()
{
    std::ifstream in(std::string(XK83T_EXAMPLES_DIR) + "/prometheus/xk83t-rules.yml");
    std::stringstream text;
    text << in.rdbuf();
    return std::regex_replace(text.str(), std::regex("for: [0-9]+m"), "for: 0s");
}

constexpr int kOverloadedFeeder = 5;  // on side A
constexpr std::uint16_t kOverloadHundredths = 9500;  // 95.00 %

TEST(RealPrometheus, QueriesAgreeWithTheDocumentAndAnOverloadAlerts)
{
    if (std::string(XK83T_PROMETHEUS).empty())
        GTEST_SKIP() << "prometheus is not installed (Debian's prometheus package)";
    xk83t_e2e::ScratchDir dir;
    const int load = xk83t_sim::feeder_register(0, kOverloadedFeeder, xk83t_sim::kFeederLoad);
    WebHost host(dir, {"--frozen", "--set", std::to_string(load) + "=0", "--set",
                       std::to_string(load + 1) + "=" + std::to_string(kOverloadHundredths)});
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    Prometheus prometheus(dir, host.port(), rules_without_hold_times());

    // Both sides, once a scrape has been stored.
    Json::Value sums;
    ASSERT_TRUE(wait_for(
        [&] {
            sums = prometheus.query("sum by (side) (xk83t_feeder_current_amperes)");
            return sums.size() == 2;
        },
        30s))
        << xk83t_e2e::read_file(dir.file("prometheus.err"));

    const Json::Value document = parse(http_get(host.port(), "/api/devices/1/document").body);
    for (const Json::Value& sum : sums) {
        const std::string side = sum["metric"]["side"].asString();
        double expected = 0;
        for (int n = 1; n <= 48; ++n) {
            char member[16];
            std::snprintf(member, sizeof member, "%s%02d电流", side.c_str(), n);
            if (document[side + std::to_string(n) + "开关告警状态"].asString() != "未启用")
                expected += document[member].asDouble();
        }
        const double got = std::stod(sum["value"][1].asString());
        EXPECT_NEAR(got, expected, 1e-9 * expected) << "side " << side;
        EXPECT_GT(expected, 0.0) << side;
    }

    // The overloaded feeder's alert, and no other feeder's.
    Json::Value alerts;
    const auto high_load = [&] {
        Json::Value found(Json::arrayValue);
        const Json::Value all = prometheus.api("alerts");
        for (const Json::Value& a : all["alerts"])
            if (a["labels"]["alertname"].asString() == "XK83TFeederHighLoad" && a["state"].asString() == "firing")
                found.append(a);
        return found;
    };
    ASSERT_TRUE(wait_for([&] { return (alerts = high_load()).size() > 0; }, 30s))
        << prometheus.api("alerts").toStyledString() << prometheus.api("rules").toStyledString();
    ASSERT_EQ(alerts.size(), 1u) << alerts.toStyledString();
    EXPECT_EQ(alerts[0]["labels"]["side"].asString(), "A");
    EXPECT_EQ(alerts[0]["labels"]["feeder"].asString(), std::to_string(kOverloadedFeeder));
    EXPECT_EQ(alerts[0]["labels"]["severity"].asString(), "warning");
    EXPECT_EQ(alerts[0]["annotations"]["description"].asString(), "Load is 95%.");
}

}  // namespace
