// The ways a message takes to the broker besides the plain one: an outbox
// over its bounds while the host runs and the broker is away, no outbox at
// all, and TLS (mqtts://) with the broker's CA.

#include "mqtt_support.h"

#include <mqtt/mqtt_outbox.h>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace xk83t_e2e;
using namespace xk83t_mqtt_test;
using namespace std::chrono_literals;

namespace {

const std::string kDemoSettings = std::string(XK83T_EXAMPLES_DIR) + "/settings/xk83t-demo.json";

// Documents are long: where two lists differ, not the lists.
::testing::AssertionResult same_documents(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure() << "document " << i << " of " << want.size() << " differs";
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " documents, expected " << want.size();
    return ::testing::AssertionSuccess();
}

// The broker is away while the host polls a plant with an alarm raised in
// the first cycle; the outbox holds 20 KB, about four documents. The host
// says what it drops as it goes, and keeps the raise and the newest
// documents. When the broker is there for the next run, they come first,
// in order, then the second run's.
TEST(MqttOutboxBounds, OverItsSizeTheOldestDocumentsGoAndTheAlarmEventStays)
{
    ScratchDir dir;
    const int port = free_port();
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    const auto run_host = [&](const std::string& name, const char* cycles, std::vector<std::string> more) {
        std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--settings",
                                      kDemoSettings, "--cycles", cycles, "--interval-ms", "100", "--mqtt-topics", "values", "--mqtt",
                                      "mqtt://127.0.0.1:" + std::to_string(port), "--mqtt-client-id", "gw-a",
                                      "--mqtt-outbox", dir.file("outbox.db")};
        args.insert(args.end(), more.begin(), more.end());
        return run_program(host_command(args), 30s, dir, name, XK83T_EXAMPLES_DIR);
    };
    const RunResult away = run_host("away", "12", {"--mqtt-outbox-mb", "0.02"});
    ASSERT_EQ(away.code, 0) << away.err;
    EXPECT_GE(xk83t_e2e::count_of(away.err, "mqtt: the outbox is over its bounds: dropped"), 3) << away.err;
    EXPECT_NE(away.err.find("mqtt: the outbox is over its bounds: dropped the 1 oldest documents and 0 oldest alarm "
                            "events"),
              std::string::npos)
        << away.err;
    EXPECT_EQ(away.err.find("oldest documents and 1 oldest alarm events"), std::string::npos)
        << "the alarm event was dropped while documents were there to drop:\n"
        << away.err;

    // What the outbox kept: the raise, then the newest documents, each
    // cycle's a row after the one before.
    std::vector<xk83t_host::OutboxMessage> kept;
    {
        xk83t_host::MqttOutbox outbox(dir.file("outbox.db"));
        kept = outbox.after(0, 1000);
        EXPECT_LE(outbox.bytes(), 0.02 * 1024 * 1024);
    }
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.front().kind, xk83t_host::OutboxMessage::Kind::AlarmEvent) << "the raise was dropped";
    EXPECT_LT(kept.size(), 12u) << "nothing was dropped";
    for (std::size_t i = 2; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].id, kept[i - 1].id + 1) << "a newer document was dropped before an older one";
    const auto shown = published_documents(read_file(dir.file("away.out")));
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(kept.back().payload, shown.back());

    Broker broker(dir, "broker", port);
    Subscriber watcher(port, "xk83t/1/#");
    const RunResult back = run_host("back", "3", {});  // room for all
    ASSERT_EQ(back.code, 0) << back.err;
    ASSERT_TRUE(watcher.wait_for("xk83t/1/status", "online", 5s));
    // The documents kept, in order, then the second run's.
    std::vector<std::string> expected;
    for (std::size_t i = 1; i < kept.size(); ++i)
        expected.push_back(kept[i].payload);
    for (const std::string& d : published_documents(read_file(dir.file("back.out"))))
        expected.push_back(d);
    EXPECT_TRUE(same_documents(watcher.payloads("xk83t/1/document"), expected));

    const auto events = watcher.payloads("xk83t/1/alarms/event");
    ASSERT_EQ(events.size(), 2u) << "the first run's raise, and the second's (no history keeps it active)";
    EXPECT_EQ(xk83t_e2e::parse_json(events[0])["seq"].asInt(), 1);
    EXPECT_EQ(xk83t_e2e::parse_json(events[0])["id"].asString(), "0418101001");
    EXPECT_EQ(xk83t_e2e::parse_json(events[1])["seq"].asInt(), 2);
    // The first run's raise came before every document it kept.
    const auto messages = watcher.messages();
    const auto event_at = std::find_if(messages.begin(), messages.end(),
                                       [](const Message& m) { return m.topic == "xk83t/1/alarms/event"; });
    const auto document_at = std::find_if(messages.begin(), messages.end(),
                                          [](const Message& m) { return m.topic == "xk83t/1/document"; });
    EXPECT_LT(event_at - messages.begin(), document_at - messages.begin());
}

// An outbox the host cannot open (its folder is a file): one line says so
// and every document and alarm event goes straight to the broker, the
// events not retained.
TEST(MqttWithoutOutbox, DocumentsAndEventsGoStraightToTheBroker)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Subscriber watcher(broker.port(), "xk83t/#");
    std::ofstream(dir.file("not-a-folder")) << "x";
    // Every reply 20 ms late: the first cycle ends after the connection.
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780", "--delay-ms",
                               "20"});
    const RunResult run = run_program(
        host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--settings", kDemoSettings, "--cycles",
                      "3", "--interval-ms", "100", "--mqtt-topics", "values", "--mqtt", broker.url(), "--mqtt-client-id", "gw-a",
                      "--mqtt-outbox", dir.file("not-a-folder/outbox.db")}),
        30s, dir, "host", XK83T_EXAMPLES_DIR);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("mqtt: the outbox " + dir.file("not-a-folder/outbox.db") +
                           " cannot be used"),
              std::string::npos)
        << run.err;
    ASSERT_TRUE(watcher.wait_for("xk83t/gateway/gw-a/status", "offline", 5s));
    std::vector<std::string> shown;
    for (const std::string& line : json_lines(run.out))
        shown.push_back(published_document(line));
    EXPECT_TRUE(same_documents(watcher.payloads("xk83t/1/document"), shown));
    const auto events = watcher.payloads("xk83t/1/alarms/event");
    ASSERT_EQ(events.size(), 1u) << run.err;
    EXPECT_EQ(xk83t_e2e::parse_json(events[0])["kind"].asString(), "raise");

    Subscriber late(broker.port(), "xk83t/1/#");
    publish_once(broker.port(), "xk83t/1/probe", "end");
    ASSERT_TRUE(late.wait_for("xk83t/1/probe", "end", 10s));
    EXPECT_TRUE(late.payloads("xk83t/1/alarms/event").empty())
        << "the broker kept an alarm event: a subscriber that joins later takes an old raise for a new one";
    EXPECT_TRUE(same_documents(late.payloads("xk83t/1/document"), {shown.back()}));
}

// A certificate for 127.0.0.1, its own CA, made with openssl in the test's
// folder; false when openssl is not there.
bool make_certificate(const ScratchDir& dir, const std::string& name)
{
    const RunResult made = run_program(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", dir.file(name + ".key"), "-out", dir.file(name + ".crt"), "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"},
        30s, dir, "openssl-" + name);
    return made.code == 0;
}

// A broker with a plain listener (the test's subscriber) and a TLS one
// (the host's). With the broker's CA the host publishes over TLS; with
// another CA it refuses the broker and keeps what it has for later.
TEST(MqttTls, PublishesOverTlsToABrokerItsCaVouchesFor)
{
    ScratchDir dir;
    if (!make_certificate(dir, "broker") || !make_certificate(dir, "other"))
        GTEST_SKIP() << "openssl is not installed";
    const int tls = free_port();
    Broker broker(dir, "broker", free_port(),
                  "listener " + std::to_string(tls) + " 127.0.0.1\ncertfile " + dir.file("broker.crt") +
                      "\nkeyfile " + dir.file("broker.key") + "\n");
    ASSERT_TRUE(wait_until([&] { return port_open(tls); }, 5s));
    Subscriber watcher(broker.port(), "xk83t/#");
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(tls);
    struct Case {
        const char* ca;
        bool delivered;
    };
    for (const Case c : {Case{"broker", true}, Case{"other", false}}) {
        SCOPED_TRACE(c.ca);
        const std::string client = std::string("gw-") + c.ca;
        const RunResult run = run_program(
            host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--cycles", "3", "--interval-ms",
                          "300", "--mqtt-topics", "values", "--mqtt", url, "--mqtt-cafile", dir.file(std::string(c.ca) + ".crt"),
                          "--mqtt-client-id", client, "--mqtt-outbox", dir.file(client + ".db")}),
            30s, dir, client);
        ASSERT_EQ(run.code, 0) << run.err;
        std::vector<std::string> shown;
        for (const std::string& line : json_lines(run.out))
            shown.push_back(published_document(line));
        if (c.delivered) {
            EXPECT_NE(run.err.find("mqtt: connected to the broker at 127.0.0.1:" + std::to_string(tls)),
                      std::string::npos)
                << run.err;
            ASSERT_TRUE(watcher.wait_for("xk83t/gateway/" + client + "/status", "offline", 5s));
            EXPECT_TRUE(same_documents(watcher.payloads("xk83t/1/document"), shown));
        } else {
            // Whether a line says so depends on when the handshake fails:
            // within the connect call it does, on the network thread not.
            EXPECT_EQ(run.err.find("mqtt: connected"), std::string::npos) << run.err;
            EXPECT_TRUE(watcher.payloads("xk83t/gateway/" + client + "/status").empty());
            EXPECT_EQ(xk83t_host::MqttOutbox(dir.file(client + ".db")).count(), 3) << "kept for later";
        }
    }
}

}  // namespace
