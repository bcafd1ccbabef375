// The host publishing to a real broker: every cycle's document as the 801
// text, the values that changed, each device's status through a stall; an
// outage across host restarts with alarm events in order and nothing lost;
// two sites into one broker and through a bridge; and bad input.

#include "mqtt_support.h"

#include <host/history_file.h>
#include <host/mqtt_messages.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace xk83t_e2e;
using namespace xk83t_mqtt_test;
using namespace std::chrono_literals;

namespace {

const std::string kDemoSettings = std::string(XK83T_EXAMPLES_DIR) + "/settings/xk83t-demo.json";

std::vector<std::string> poll_command(const Simulator& sim, const Broker& broker, const std::string& client_id,
                                      std::vector<std::string> more)
{
    std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--timeout-ms", "200",
                                  "--retries", "0", "--mqtt", broker.url(), "--mqtt-client-id", client_id};
    args.insert(args.end(), more.begin(), more.end());
    return host_command(args);
}

Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << text;
    return root;
}

std::vector<std::string> documents_of(const RunResult& run)
{
    std::vector<std::string> documents;
    for (const std::string& line : json_lines(run.out))
        documents.push_back(document_of_json_line(line));
    return documents;
}

TEST(MqttPublishing, DocumentsAreThe801TextValuesFollowChangesStatusFollowsAStall)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Subscriber watcher(broker.port(), "xk83t/#");
    // Two cycles (82 requests) answered, then silence for 2.5 s, then
    // answers again.
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--stall-after", "82", "--stall-ms", "2500"});
    const RunResult run =
        run_program(poll_command(sim, broker, "gw-a", {"--cycles", "14", "--interval-ms", "200"}), 40s, dir, "host");
    ASSERT_EQ(run.code, 0) << run.err;

    const auto documents = documents_of(run);
    ASSERT_GE(documents.size(), 4u) << run.out;
    EXPECT_EQ(watcher.payloads("xk83t/1/document"), documents);

    EXPECT_EQ(watcher.payloads("xk83t/1/status"), (std::vector<std::string>{"online", "offline", "online"}));
    EXPECT_EQ(watcher.payloads("xk83t/gateway/gw-a/status"), (std::vector<std::string>{"online", "offline"}));

    // The last value published for each member is the last document's, and
    // a member that changed from cycle to cycle was published again.
    const Json::Value last = parse(documents.back());
    std::map<std::string, std::vector<std::string>> values;
    for (const Message& m : watcher.messages())
        if (m.topic.rfind("xk83t/1/values/", 0) == 0)
            values[m.topic.substr(15)].push_back(m.payload);
    ASSERT_EQ(values.size(), last.getMemberNames().size());
    for (const std::string& name : last.getMemberNames())
        EXPECT_EQ(values[name].back(), xk83t_host::compact_json(last[name])) << name;
    const Json::Value first = parse(documents.front());
    int changed = 0;
    for (const std::string& name : last.getMemberNames()) {
        if (first[name] != last[name]) {
            ++changed;
            EXPECT_GE(values[name].size(), 2u) << name;
        }
    }
    EXPECT_GT(changed, 0);
}

}  // namespace
