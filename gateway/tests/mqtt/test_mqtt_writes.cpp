// Register writes over MQTT: with --mqtt-commands the host takes requests on
// PREFIX/N/write/set and answers each on PREFIX/N/write/result (QoS 1, not
// retained) with its request id: each outcome, refusals with their reason,
// the audit log; without it nothing is taken.

#include "mqtt_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace xk83t_e2e;
using namespace xk83t_mqtt_test;
using namespace std::chrono_literals;

namespace {

// The host polling one device per simulator (data ids 1, 2, ...), each
// allowed to have its temperature register written (0 to 600).
std::unique_ptr<ChildProcess> writing_host(const ScratchDir& dir, const std::vector<const Simulator*>& sims,
                                           const Broker& broker, bool commands)
{
    // Builds the devices array one object per simulator; the comma goes before every object but
    // the first, so two simulators give two objects with data ids 1 and 2, in the order the
    // simulators were passed.
    std::string devices;
    for (std::size_t i = 0; i < sims.size(); ++i)
        devices += std::string(i ? "," : "") + R"({"data_id": )" + std::to_string(i + 1) + R"(, "tcp": ")" +
                   sims[i]->endpoint() + R"(", "writable": [{"register": 4197, "min": 0, "max": 600}]})";
    // The temporary stream is flushed and closed at the end of this statement, so host.json is
    // complete before the host below reads it.
    std::ofstream(dir.file("host.json")) << R"({"history": "history.db", "devices": [)" << devices << "]}";
    std::vector<std::string> args{"poll", "--config", dir.file("host.json"), "--log", "--timeout-ms", "300",
                                  "--mqtt", broker.url()};
    // Only with this flag does the host take requests; the second test starts it without the flag
    // and expects neither an answer nor a write on the line.
    if (commands)
        args.push_back("--mqtt-commands");
    // The caller owns the running host and can stop it before reading the history, as the first
    // test does before its audit.
    return std::make_unique<ChildProcess>(host_command(args), dir.file("host.out"), dir.file("host.err"));
}

TEST(MqttWrites, EachRequestIsAnsweredWithItsIdAndAudited)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Simulator good(dir, "good", {"--tcp", "127.0.0.1:0"});
    // This simulator echoes a write wrongly, so a request for device 2 reaches the line but is
    // answered "mismatch" with "echo" in its detail.
    Simulator misheard(dir, "misheard", {"--tcp", "127.0.0.1:0", "--write-echo-wrong"});
    Subscriber results(broker.port(), "xk83t/+/write/result");
    // The order here gives the data ids: good is device 1 and misheard is device 2.
    auto host = writing_host(dir, {&good, &misheard}, broker, true);
    ASSERT_TRUE(wait_until([&] { return read_file(dir.file("host.err")).find("connected to the broker") !=
                                        std::string::npos; },
                           20s))
        << read_file(dir.file("host.err"));
    // The subscription follows the connection.
    std::this_thread::sleep_for(500ms);

    // request_id is the id the answer must carry; it is empty where the payload gives none or
    // cannot be parsed. detail is a piece the answer's detail must contain; an empty one always
    // matches, because find("") returns 0.
    const struct {
        unsigned device;
        std::string payload;
        const char* request_id;
        const char* outcome;
        const char* detail;
    } cases[] = {
        {1, R"({"register": 4197, "values": [412], "by": "ctl", "note": "setpoint", "request_id": "r1"})", "r1",
         "confirmed", ""},
        {2, R"({"register": 4197, "values": [412], "by": "ctl", "request_id": "r2"})", "r2", "mismatch", "echo"},
        {1, R"({"register": 4, "values": [1], "by": "ctl", "request_id": "r3"})", "r3", "refused",
         "register 4 is not writable"},
        {9, R"({"register": 4197, "values": [1], "by": "ctl", "request_id": "r4"})", "r4", "refused", "no device 9"},
        {1, R"({"register": 4197, "values": [1], "by": "ctl", "request_id": "r5")", "", "refused",
         "the payload is not JSON"},
        {1, R"({"register": 4197, "values": [1], "request_id": "r6"})", "r6", "refused", "by: required"},
        {1, R"({"register": 4197, "values": [70000], "by": "ctl", "request_id": "r7"})", "r7", "refused",
         "values: each must be a whole number from 0 to 65535"},
        {1, R"({"register": 4197, "values": [1], "by": "ctl"})", "", "refused", "request_id: required"},
    };
    // Each case waits for its own answer before the next request goes out, so the last payload on
    // the topic is this case's answer.
    for (const auto& c : cases) {
        const std::string topic = "xk83t/" + std::to_string(c.device) + "/write/result";
        // Device 1 gets several cases, so the test waits for one answer more than it already had,
        // not for any answer on the topic.
        const std::size_t before = results.payloads(topic).size();
        publish_once(broker.port(), "xk83t/" + std::to_string(c.device) + "/write/set", c.payload);
        ASSERT_TRUE(wait_until([&] { return results.payloads(topic).size() > before; }, 10s))
            << c.payload << "\n" << read_file(dir.file("host.err"));
        const Json::Value answer = parse_json(results.payloads(topic).back());
        EXPECT_EQ(answer["request_id"].asString(), c.request_id) << c.payload;
        EXPECT_EQ(answer["outcome"].asString(), c.outcome) << c.payload << "\n" << results.payloads(topic).back();
        EXPECT_NE(answer["detail"].asString().find(c.detail), std::string::npos)
            << c.payload << "\n" << results.payloads(topic).back();
    }
    // The check covers every answer, on every device: none retained, so a later subscriber is not
    // handed an old result, and each at QoS 1.
    for (const Message& m : results.messages()) {
        EXPECT_FALSE(m.retained) << m.topic << " " << m.payload;
        EXPECT_EQ(m.qos, 1) << m.topic << " " << m.payload;
    }
    // Six requests go to device 1 and only r1 passes every check, so exactly one write must reach
    // this simulator.
    EXPECT_EQ(writes_received(good), 1) << "a refused write reached the line";
    // Only r2 goes to device 2; it reaches the line even though its echo comes back wrong.
    EXPECT_EQ(writes_received(misheard), 1);
    // The host is stopped before the audit command opens history.db.
    host->stop(20s);
    const std::string audit =
        run_program(history_command({"audit", "--history", dir.file("history.db")}), 10s, dir, "audit").out;
    // The audit records the source as "MQTT" followed by the request's "by". A refusal for a
    // device the host does not poll is audited too, not only writes that reached a line.
    EXPECT_NE(audit.find("device 1  register 4197  values 412  by MQTT, ctl  confirmed  note: setpoint"),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find("device 2  register 4197  values 412  by MQTT, ctl  mismatch"), std::string::npos) << audit;
    EXPECT_NE(audit.find("device 9  register 4197  values 1  by MQTT, ctl  refused (no device 9)"), std::string::npos)
        << audit;
}

TEST(MqttWrites, WithoutMqttCommandsNothingIsTaken)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    Subscriber results(broker.port(), "xk83t/+/write/result");
    auto host = writing_host(dir, {&sim}, broker, false);
    ASSERT_TRUE(wait_until([&] { return read_file(dir.file("host.err")).find("connected to the broker") !=
                                        std::string::npos; },
                           20s))
        << read_file(dir.file("host.err"));
    // The same pause as in the first test lets a subscription be in place, so no answer means the
    // host ignored the request, not that it came too early.
    std::this_thread::sleep_for(500ms);
    publish_once(broker.port(), "xk83t/1/write/set",
                 R"({"register": 4197, "values": [412], "by": "ctl", "request_id": "r1"})");
    // No answer and no write within these two seconds is taken as nothing taken.
    std::this_thread::sleep_for(2s);
    // The streamed text is evaluated only when the expectation fails, which means there is a
    // message, so front() has one to read.
    EXPECT_TRUE(results.messages().empty()) << "a result came without --mqtt-commands: "
                                            << results.messages().front().payload;
    EXPECT_EQ(writes_received(sim), 0) << "a write reached the line without --mqtt-commands";
}

}  // namespace
