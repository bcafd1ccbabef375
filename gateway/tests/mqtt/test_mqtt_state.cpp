// The state layout against a real broker: one retained state with every
// member and one retained changes object over it, so that a subscriber that
// joins late reads every member's latest value; nothing more from a plant
// that does not move; the whole picture and the document again when asked
// for or on their cadence, and only then.

#include "mqtt_support.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <thread>

using namespace xk83t_e2e;
using namespace xk83t_mqtt_test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> poll_command(const ScratchDir& dir, const Simulator& sim, const Broker& broker,
                                      std::vector<std::string> more)
{
    std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--mqtt", broker.url(),
                                  "--mqtt-client-id", "gw-a", "--mqtt-outbox", dir.file("outbox.db")};
    args.insert(args.end(), more.begin(), more.end());
    return host_command(args);
}

std::size_t count_under(const Subscriber& watcher, const std::string& head)
{
    std::size_t n = 0;
    for (const Message& m : watcher.messages())
        n += m.topic.rfind(head, 0) == 0;
    return n;
}

}  // namespace

// Line A's voltage moves with the plant until the simulator is told to hold
// it at 57.80 V; the rest move on. A subscriber that joins at the end must
// still read the held value, which the last cycles did not move.
TEST(MqttState, ALateSubscriberReadsEveryMembersLatestValueFromTheStateAndItsChanges)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Subscriber watcher(broker.port(), "xk83t/#");
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--on-signal", "4=0", "--on-signal", "5=5780"});
    const std::string out = dir.file("out"), err = dir.file("err");
    RunResult run;
    {
        ChildProcess host(poll_command(dir, sim, broker, {"--cycles", "0", "--interval-ms", "200"}), out, err);
        const auto changes = [&] { return watcher.payloads("xk83t/1/changes").size(); };
        ASSERT_TRUE(wait_until([&] { return changes() >= 2; }, 10s)) << read_file(err);
        sim.send(SIGUSR1);
        const std::size_t before = changes();
        ASSERT_TRUE(wait_until([&] { return changes() >= before + 3; }, 10s)) << read_file(err);
        run.code = host.stop(15s);
        run.out = read_file(out);
        run.err = read_file(err);
    }
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(watcher.wait_for("xk83t/gateway/gw-a/status", "offline", 5s));
    const std::vector<std::string> documents = published_documents(run.out);
    ASSERT_GE(documents.size(), 5u) << run.out;
    const Json::Value last = parse_json(documents.back());
    ASSERT_NEAR(last["A路进线-电压"].asDouble(), 57.8, 0.001) << "the simulator did not hold line A";

    // A moving plant: the changes go with each cycle in which something
    // moved, the whole picture and the document once, at the start; no
    // topic per member.
    EXPECT_EQ(watcher.payloads("xk83t/1/state").size(), 1u);
    const std::vector<std::string> published = watcher.payloads("xk83t/1/document");
    EXPECT_EQ(published.size(), 1u) << "the document goes out at the start and on its cadence, not every cycle";
    EXPECT_TRUE(!published.empty() && published.front() == documents.front()) << "the document sent is not the first";
    const std::vector<std::string> changes = watcher.payloads("xk83t/1/changes");
    EXPECT_LE(changes.size(), documents.size());
    EXPECT_LT(parse_json(changes.back()).size(), parse_json(watcher.payloads("xk83t/1/state").front()).size())
        << "the changes after the first carry what moved, not every member";
    EXPECT_EQ(count_under(watcher, "xk83t/1/values/"), 0u);
    for (const std::string& c : changes)
        EXPECT_TRUE(parse_json(c)["time"].isString()) << c;

    // What the broker keeps is the last document's every member.
    const auto kept = retained_for_a_late_subscriber(broker.port());
    ASSERT_TRUE(kept.count("xk83t/1/state") && kept.count("xk83t/1/changes"));
    Json::Value late = parse_json(kept.at("xk83t/1/state").payload);
    const Json::Value over = parse_json(kept.at("xk83t/1/changes").payload);
    for (const std::string& name : over.getMemberNames())
        late[name] = over[name];
    std::vector<std::string> wrong;
    for (const std::string& name : last.getMemberNames()) {
        const Json::Value& want = last[name];
        const Json::Value& got = late[name];
        const bool same = want.isDouble() && got.isNumeric() ? want.asDouble() == got.asDouble() : want == got;
        if (!same)
            wrong.push_back(name + ": the last document has " + want.toStyledString() + "a late subscriber reads " +
                            got.toStyledString());
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " members read wrong by a late subscriber, e.g. " << wrong.front();
    EXPECT_EQ(late.size(), last.size() + 1) << "every member and the time, nothing else";
}

TEST(MqttState, AnUnchangedPlantSendsOnlyItsClockAfterItsWholePicture)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Subscriber watcher(broker.port(), "xk83t/1/#");
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    const RunResult run =
        run_program(poll_command(dir, sim, broker, {"--cycles", "5", "--interval-ms", "200"}), 30s, dir, "host");
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(published_documents(run.out).size(), 5u);
    ASSERT_TRUE(wait_until([&] { return !watcher.payloads("xk83t/1/changes").empty(); }, 5s));
    // The first cycle: its status, active alarms, document, state and
    // changes (whole, for what reads only them); then only the device's own
    // clock moves, once a second.
    const std::vector<Message> messages = watcher.messages();
    std::string seen;
    for (const Message& m : messages)
        seen += m.topic + " (" + std::to_string(m.payload.size()) + " bytes)\n";
    ASSERT_GE(messages.size(), 5u) << seen;
    std::set<std::string> first;
    for (std::size_t i = 0; i < 5; ++i)
        first.insert(messages[i].topic);
    EXPECT_EQ(first, (std::set<std::string>{"xk83t/1/status", "xk83t/1/alarms/active", "xk83t/1/document",
                                            "xk83t/1/state", "xk83t/1/changes"}))
        << seen;
    for (std::size_t i = 5; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].topic, "xk83t/1/changes") << seen;
        std::set<std::string> carried;
        for (const std::string& name : parse_json(messages[i].payload).getMemberNames())
            carried.insert(name);
        EXPECT_EQ(carried, (std::set<std::string>{"time", "更新时间"})) << messages[i].payload;
    }
}

// The whole picture is sent again when someone asks on PREFIX/N/get, and
// on its cadence; requests for devices the gateway does not poll, or on
// topics that are not a device's, change nothing. On the cadence the
// document and the state go only when something besides the device's
// clock moved: a steady plant's retained ones already hold every
// member's value.
TEST(MqttState, AskedForOrOnItsCadenceTheWholePictureGoesAgain)
{
    struct Case {
        const char* what;
        bool moving;
        std::vector<std::string> options;
        std::vector<std::string> requests;  // topics asked on once the first picture is out
        std::size_t documents, states;      // wanted, in all
    };
    const Case cases[] = {
        {"asked for", false, {}, {"xk83t/1/get"}, 2, 2},
        {"asked for another device or on no device's topic", false, {}, {"xk83t/7/get", "xk83t/x/get", "xk83t/get"},
         1, 1},
        {"every second, the plant moving", true, {"--mqtt-full-every-s", "1"}, {}, 3, 3},
        {"every second, the plant steady", false, {"--mqtt-full-every-s", "1"}, {}, 1, 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Broker broker(dir, "broker", free_port());
        Subscriber watcher(broker.port(), "xk83t/1/#");
        std::vector<std::string> plant{"--tcp", "127.0.0.1:0"};
        if (!c.moving)
            plant.push_back("--frozen");
        Simulator sim(dir, "sim", plant);
        std::vector<std::string> options{"--cycles", "0", "--interval-ms", "200"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ChildProcess host(poll_command(dir, sim, broker, options), dir.file("out"), dir.file("err"));
        ASSERT_TRUE(wait_until([&] { return watcher.payloads("xk83t/1/document").size() == 1; }, 10s)) << c.what;
        for (const std::string& topic : c.requests)
            publish_once(broker.port(), topic, "");
        const auto documents = [&] { return watcher.payloads("xk83t/1/document").size(); };
        const auto states = [&] { return watcher.payloads("xk83t/1/state").size(); };
        EXPECT_TRUE(wait_until([&] { return documents() >= c.documents && states() >= c.states; }, 10s))
            << c.what << ": " << documents() << " documents, " << states() << " states";
        if (c.options.empty()) {
            // Five cycles more: no picture beyond those asked for.
            std::this_thread::sleep_for(1s);
            EXPECT_EQ(documents(), c.documents) << c.what;
        }
        if (!c.moving) {
            if (!c.options.empty())
                std::this_thread::sleep_for(3s);  // three cadences more
            EXPECT_EQ(states(), c.states) << c.what << ": the state went again though only the clock moved";
            EXPECT_EQ(documents(), c.documents) << c.what << ": the document went again though only the clock moved";
        }
        EXPECT_EQ(host.stop(15s), 0) << c.what << read_file(dir.file("err"));
    }
}

// Home Assistant says "online" on homeassistant/status when it starts: it
// gets the device's configuration again and, on the changes its entities
// read, every member, though the plant did not move.
TEST(MqttState, HomeAssistantComingBackGetsItsConfigurationsAndEveryValueAgain)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    const std::string topic = "homeassistant/device/xk83t_gw-a_1/config";
    Subscriber configs(broker.port(), topic);
    Subscriber watcher(broker.port(), "xk83t/1/changes");
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    ChildProcess host(poll_command(dir, sim, broker, {"--cycles", "0", "--interval-ms", "200", "--mqtt-discovery"}),
                      dir.file("out"), dir.file("err"));
    const auto whole_changes = [&] {
        std::size_t n = 0;
        for (const std::string& c : watcher.payloads("xk83t/1/changes"))
            n += parse_json(c).isMember("A路进线-电压");
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return configs.payloads(topic).size() == 1 && whole_changes() >= 1; }, 10s))
        << read_file(dir.file("err"));
    const std::size_t before = whole_changes();
    publish_once(broker.port(), "homeassistant/status", "offline");
    publish_once(broker.port(), "homeassistant/status", "online");
    EXPECT_TRUE(wait_until([&] { return configs.payloads(topic).size() == 2; }, 10s))
        << "Home Assistant's birth did not bring the device's configuration again";
    EXPECT_TRUE(wait_until([&] { return whole_changes() > before; }, 10s))
        << "the entities Home Assistant made again get no value until the plant moves";
    EXPECT_EQ(host.stop(15s), 0) << read_file(dir.file("err"));
}

// A broker restarted without persistence has forgotten every retained
// message: the state and the changes (whole) come again without waiting for
// the plant to move or for the cadence, and the document with the next
// cadence, though only the device's clock moved.
TEST(MqttState, ABrokerThatRestartsIsGivenTheStateAndTheChangesAgain)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    ChildProcess host(
        poll_command(dir, sim, broker, {"--cycles", "0", "--interval-ms", "200", "--mqtt-full-every-s", "1"}),
        dir.file("out"), dir.file("err"));
    const auto whole_picture_kept = [&] {
        const auto kept = retained_for_a_late_subscriber(broker.port());
        return kept.count("xk83t/1/state") && kept.count("xk83t/1/changes") &&
               parse_json(kept.at("xk83t/1/state").payload).isMember("A路进线-电压") &&
               parse_json(kept.at("xk83t/1/changes").payload).isMember("A路进线-电压");
    };
    const auto document_kept = [&] { return retained_for_a_late_subscriber(broker.port()).count("xk83t/1/document"); };
    ASSERT_TRUE(wait_until(whole_picture_kept, 10s)) << read_file(dir.file("err"));
    ASSERT_TRUE(wait_until(document_kept, 10s)) << read_file(dir.file("err"));
    broker.stop();
    broker.start();  // persistence false: it kept nothing
    EXPECT_TRUE(wait_until(whole_picture_kept, 15s))
        << "the state and the changes were not sent again after the reconnection\n" << read_file(dir.file("err"));
    EXPECT_TRUE(wait_until(document_kept, 10s))
        << "the broker holds no document after the reconnection: the host took it for still there\n"
        << read_file(dir.file("err"));
    EXPECT_EQ(host.stop(15s), 0) << read_file(dir.file("err"));
}

// A broker away for longer than the outbox keeps anything: the steady
// plant's only document ages out of the outbox unsent. When the broker
// comes, the document must go again on its cadence, although the plant
// has not moved since it was made.
TEST(MqttState, ADocumentTheOutboxDroppedUnsentGoesAgainOnItsCadence)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    broker.stop();
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    // 0.01 hours: the outbox drops what waited 36 s.
    ChildProcess host(poll_command(dir, sim, broker,
                                   {"--cycles", "0", "--interval-ms", "200", "--mqtt-full-every-s", "1",
                                    "--mqtt-outbox-hours", "0.01"}),
                      dir.file("out"), dir.file("err"));
    ASSERT_TRUE(wait_until(
        [&] { return read_file(dir.file("err")).find("over its bounds: dropped the 1 oldest documents") !=
                     std::string::npos; },
        60s))
        << "the outbox never dropped the document that waited\n" << read_file(dir.file("err"));
    broker.start();
    // Reconnecting backs off to 30 s.
    ASSERT_TRUE(wait_until([&] { return read_file(dir.file("err")).find("mqtt: connected") != std::string::npos; },
                           45s))
        << read_file(dir.file("err"));
    EXPECT_TRUE(wait_until([&] { return retained_for_a_late_subscriber(broker.port()).count("xk83t/1/document") > 0; },
                           10s))
        << "the broker holds no document: the host took the one the outbox dropped for sent\n"
        << read_file(dir.file("err"));
    EXPECT_EQ(host.stop(15s), 0) << read_file(dir.file("err"));
}
