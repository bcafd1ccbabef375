// What a subscriber sees of a plant that does not move: each value once
// until it changes, every message at the QoS asked for, the alarm event
// with every field the history logged; and what the broker keeps for one
// that joins later: the state (statuses, document, values, active alarms),
// never an alarm event. The broker keeps that state through its own
// restart and the gateway's death (its will).

#include "mqtt_support.h"

#include <history/history_file.h>
#include <mqtt/mqtt_messages.h>
#include <mqtt/mqtt_outbox.h>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using namespace xk83t_e2e;
using namespace xk83t_mqtt_test;
using namespace std::chrono_literals;

namespace {

const std::string kDemoSettings = std::string(XK83T_EXAMPLES_DIR) + "/settings/xk83t-demo.json";
// Line A at 57.80 V, over the demo settings' limit of 57: one alarm raised
// in the first cycle and kept.
const std::vector<std::string> kFrozenPlantWithAnAlarm{"--tcp", "127.0.0.1:0", "--frozen",
                                                       "--set", "4=0",         "--set",
                                                       "5=5780"};


// The values a subscriber gets of one member from document `from` on: the
// first, then one per change.
std::vector<std::string> changes_from(const std::vector<Json::Value>& documents, std::size_t from,
                                      const std::string& member)
{
    std::vector<std::string> sent;
    for (std::size_t i = from; i < documents.size(); ++i) {
        const std::string text = published_value(documents[i][member]);
        if (sent.empty() || sent.back() != text)
            sent.push_back(text);
    }
    return sent;
}

std::string listed(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (const std::string& t : texts)
        out += (out.size() > 1 ? ", " : "") + t;
    return out + "]";
}

class MqttQos : public ::testing::TestWithParam<int> {};

TEST_P(MqttQos, EachValueGoesOnceUntilItChangesAndTheBrokerKeepsTheStateNotTheEvents)
{
    const int qos = GetParam();
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Subscriber watcher(broker.port(), "xk83t/#");
    Simulator sim(dir, "sim", kFrozenPlantWithAnAlarm);
    const std::string history = dir.file("history.db");
    const RunResult run = run_program(
        host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--settings", kDemoSettings, "--history",
                      history, "--cycles", "4", "--interval-ms", "200", "--mqtt-topics", "values", "--mqtt", broker.url(), "--mqtt-client-id",
                      "gw-a", "--mqtt-qos", std::to_string(qos)}),
        30s, dir, "host", XK83T_EXAMPLES_DIR);
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(watcher.wait_for("xk83t/gateway/gw-a/status", "offline", 5s));
    EXPECT_NE(run.err.find("mqtt: the values topics (--mqtt-topics values) are kept for this release only"),
              std::string::npos)
        << "nothing tells the user the values topics go:\n" << run.err;

    const std::vector<std::string> documents = published_documents(run.out);
    ASSERT_EQ(documents.size(), 4u) << run.out;
    EXPECT_TRUE(watcher.payloads("xk83t/1/document") == documents) << "the documents published are not those shown";
    for (const Message& m : watcher.messages())
        EXPECT_EQ(m.qos, qos) << m.topic << " came with QoS " << m.qos << ", asked for --mqtt-qos " << qos;
    if (qos == 0) {
        EXPECT_EQ(xk83t_host::MqttOutbox(history).count(), 0) << "QoS 0 waits for no acknowledgement";
    }

    // Values: from the first cycle after the connection, each member once,
    // then once per change. The connection may come after the first cycle,
    // so the run is matched from the cycle that fits best.
    std::map<std::string, std::vector<std::string>> values;
    for (const Message& m : watcher.messages())
        if (m.topic.rfind("xk83t/1/values/", 0) == 0)
            values[m.topic.substr(15)].push_back(m.payload);
    std::vector<Json::Value> parsed;
    for (const std::string& d : documents)
        parsed.push_back(xk83t_e2e::parse_json(d));
    const std::vector<std::string> members = parsed.back().getMemberNames();
    ASSERT_EQ(values.size(), members.size());
    std::vector<std::string> best;
    for (std::size_t from = 0; from < parsed.size(); ++from) {
        std::vector<std::string> wrong;
        for (const std::string& member : members)
            if (values[member] != changes_from(parsed, from, member))
                wrong.push_back("member " + member + ": sent " + std::to_string(values[member].size()) + " times " +
                                listed(values[member]) + ", its changes from cycle " + std::to_string(from + 1) +
                                " are " + listed(changes_from(parsed, from, member)));
        if (from == 0 || wrong.size() < best.size())
            best = wrong;
    }
    EXPECT_TRUE(best.empty()) << best.size() << " members sent other than once per change, e.g.\n"
                              << best.front() << (best.size() > 1 ? "\n" + best[1] : "");

    // The alarm event, once, with every field the history logged.
    xk83t_host::HistoryFile file(history);
    const auto logged = file.alarms.events(0);
    const auto events = watcher.payloads("xk83t/1/alarms/event");
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_EQ(events.size(), 1u);
    const Json::Value event = xk83t_e2e::parse_json(events[0]);
    const xk83t_host::LoggedAlarm& l = logged[0];
    EXPECT_EQ(event["seq"].asUInt64(), l.seq);
    EXPECT_EQ(event["time"].asString(), xk83t_host::iso8601_time(l.at));
    EXPECT_EQ(event["kind"].asString(), "raise");
    EXPECT_EQ(l.kind, "raised");
    EXPECT_EQ(event["id"].asString(), "0418101001");
    EXPECT_EQ(event["id"].asString(), l.id);
    EXPECT_EQ(event["name"].asString(), l.name);
    EXPECT_EQ(event["value"].asString(), l.value);
    EXPECT_EQ(event["text"].asString(), l.text);
    EXPECT_EQ(event["level"].asInt(), l.level);
    EXPECT_EQ(event["name"].asString(), "A路进线-电压");
    EXPECT_EQ(event["value"].asString().rfind("57.7", 0), 0u) << event;
    EXPECT_FALSE(event["text"].asString().empty()) << event;
    EXPECT_GT(event["level"].asInt(), 0) << event;

    // What the broker keeps for a subscriber that joins now.
    const auto kept = retained_for_a_late_subscriber(broker.port());
    EXPECT_EQ(kept.count("xk83t/1/alarms/event"), 0u)
        << "the broker kept an alarm event: a subscriber that joins later takes an old raise for a new one";
    for (const auto& [topic, m] : kept)
        EXPECT_TRUE(m.retained) << topic;
    const auto payload_of = [&](const std::string& topic) {
        return kept.count(topic) ? kept.at(topic).payload : "(not kept)";
    };
    EXPECT_EQ(payload_of("xk83t/gateway/gw-a/status"), "offline");
    EXPECT_EQ(payload_of("xk83t/1/status"), "online");
    EXPECT_TRUE(payload_of("xk83t/1/document") == documents.back()) << "the document kept is not the last";
    EXPECT_EQ(xk83t_e2e::parse_json(payload_of("xk83t/1/alarms/active"))[0]["id"].asString(), "0418101001");
    for (const std::string& member : members)
        EXPECT_EQ(payload_of("xk83t/1/values/" + member), published_value(parsed.back()[member])) << member;
}

INSTANTIATE_TEST_SUITE_P(Mqtt, MqttQos, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) { return "Qos" + std::to_string(info.param); });

// A host that polls on while the broker restarts with nothing kept, then
// is killed: after the restart the broker is given the whole state again,
// and the host's death leaves its will.
TEST(MqttConnection, ABrokerThatRestartsIsGivenTheStateAgainAndAKilledHostLeavesItsWill)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Simulator sim(dir, "sim", kFrozenPlantWithAnAlarm);
    ChildProcess host(host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--settings", kDemoSettings,
                                    "--cycles", "0", "--interval-ms", "200", "--mqtt-topics", "values", "--mqtt", broker.url(),
                                    "--mqtt-client-id", "gw-a", "--mqtt-outbox", dir.file("outbox.db")}),
                      dir.file("host.out"), dir.file("host.err"), XK83T_EXAMPLES_DIR);
    const auto connections = [&] {
        const std::string err = read_file(dir.file("host.err"));
        int n = 0;
        for (auto at = err.find("mqtt: connected"); at != std::string::npos; at = err.find("mqtt: connected", at + 1))
            ++n;
        return n;
    };
    {
        Subscriber watcher(broker.port(), "xk83t/1/document");
        ASSERT_TRUE(wait_until([&] { return !watcher.payloads("xk83t/1/document").empty(); }, 10s))
            << read_file(dir.file("host.err"));
    }
    broker.stop();
    broker.start();  // persistence false: it kept nothing
    ASSERT_TRUE(wait_until([&] { return connections() == 2; }, 15s)) << read_file(dir.file("host.err"));
    {
        // A cycle after the connection has sent the state again.
        Subscriber watcher(broker.port(), "xk83t/1/document");
        ASSERT_TRUE(wait_until([&] { return !watcher.payloads("xk83t/1/document").empty(); }, 10s));
    }
    // The document goes before the values: on a slow machine the values
    // are still on their way when it comes.
    std::map<std::string, Message> kept;
    Json::Value document;
    std::vector<std::string> missing;
    wait_until(
        [&] {
            kept = retained_for_a_late_subscriber(broker.port());
            document = xk83t_e2e::parse_json(kept.count("xk83t/1/document") ? kept.at("xk83t/1/document").payload
                                                                               : "{}");
            missing.clear();
            for (const std::string& member : document.getMemberNames())
                if (!kept.count("xk83t/1/values/" + member))
                    missing.push_back(member);
            return document.size() > 0 && missing.empty();
        },
        10s);
    ASSERT_GT(document.size(), 0u) << "no document kept after the broker's restart";
    EXPECT_TRUE(missing.empty()) << missing.size() << " values were not sent again after the reconnection, e.g. "
                                 << missing.front();
    for (const char* topic : {"xk83t/gateway/gw-a/status", "xk83t/1/status", "xk83t/1/alarms/active"})
        EXPECT_EQ(kept.count(topic), 1u) << topic << " was not sent again after the reconnection";

    Subscriber watcher(broker.port(), "xk83t/gateway/#");
    ASSERT_TRUE(watcher.wait_for("xk83t/gateway/gw-a/status", "online", 5s));
    host.kill_now();
    EXPECT_TRUE(watcher.wait_for("xk83t/gateway/gw-a/status", "offline", 10s))
        << "the gateway's status stayed online after its process was killed: no will";
    EXPECT_EQ(retained_for_a_late_subscriber(broker.port()).at("xk83t/gateway/gw-a/status").payload, "offline");
}

}  // namespace
