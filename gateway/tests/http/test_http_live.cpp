// The host's web server over real HTTP, with the host polling a simulator:
// the API's answers and its refusals, acknowledging through it, the live
// stream, the metrics, and polling that goes on whatever clients do.

#include "http_client.h"
#include "web_host.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <cstdlib>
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
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << " in " << text;
    return value;
}

// One host for the tests that only look: starting one takes a cycle.
class HttpApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new xk83t_e2e::ScratchDir;
        host_ = new WebHost(*dir_);
        ASSERT_TRUE(host_->wait_for_cycles(1, 20s)) << host_->output();
    }
    static void TearDownTestSuite()
    {
        delete host_;
        delete dir_;
    }
    static int port() { return host_->port(); }

    static xk83t_e2e::ScratchDir* dir_;
    static WebHost* host_;
};

xk83t_e2e::ScratchDir* HttpApi::dir_ = nullptr;
WebHost* HttpApi::host_ = nullptr;

TEST_F(HttpApi, DevicesAndTheirDocument)
{
    const HttpResult devices = http_get(port(), "/api/devices");
    ASSERT_EQ(devices.status, 200) << devices.body;
    EXPECT_EQ(devices.header("Content-Type"), "application/json; charset=utf-8");
    const Json::Value d = parse(devices.body)["devices"][0];
    EXPECT_EQ(d["data_id"].asUInt(), 1u);
    EXPECT_EQ(d["status"].asString(), "online");
    EXPECT_EQ(d["line"].asString().rfind("tcp:127.0.0.1:", 0), 0u) << d;
    EXPECT_GE(d["cycles"].asUInt(), 1u);
    EXPECT_EQ(d["failed"].asUInt(), 0u);
    EXPECT_GT(d["last_cycle_at"].asInt64(), 0);

    const HttpResult document = http_get(port(), "/api/devices/1/document");
    ASSERT_EQ(document.status, 200) << document.body;
    const Json::Value doc = parse(document.body);
    // The simulated plant: lines near 53.5 V, 96 feeders.
    EXPECT_NEAR(doc["A路进线-电压"].asDouble(), 53.5, 1.0) << document.body.substr(0, 200);
    EXPECT_TRUE(doc.isMember("A01电流") && doc.isMember("B48电流"));
    EXPECT_FALSE(doc["更新时间"].asString().empty());
}

// Every signal is a gauge with the value of the same cycle's document.
TEST_F(HttpApi, MetricsCarryTheDocumentAndTheHostsCounters)
{
    const HttpResult metrics = http_get(port(), "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
    for (const char* family : {"xk83t_cycles_total{device=\"1\"}", "xk83t_failed_cycles_total{device=\"1\"} 0",
                               "xk83t_modbus_requests_total{line=\"tcp:127.0.0.1:",
                               "xk83t_modbus_failures_total{line=\"tcp:127.0.0.1:",
                               "xk83t_modbus_request_duration_seconds_bucket{line=\"tcp:127.0.0.1:",
                               "le=\"+Inf\"}", "xk83t_history_bytes ", "xk83t_history_write_failures_total 0", "xk83t_signal{device=\"1\",signal=\"B48电流\"}"})
        EXPECT_NE(metrics.body.find(family), std::string::npos) << family;
    std::smatch count;
    ASSERT_TRUE(std::regex_search(metrics.body, count, std::regex("xk83t_modbus_requests_total\\{[^}]*\\} (\\d+)")));
    EXPECT_GE(std::stoul(count[1]), 41u);  // a whole cycle's blocks at least

    const char* promtool = std::getenv("XK83T_PROMTOOL");
    const std::string tool = promtool ? promtool : XK83T_PROMTOOL;
    if (tool.empty())
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    const std::string file = dir_->file("metrics.txt");
    std::ofstream(file) << metrics.body;
    const std::string out = dir_->file("promtool.out");
    const int code = std::system((tool + " check metrics < " + file + " > " + out + " 2>&1").c_str());
    EXPECT_EQ(code, 0) << xk83t_e2e::read_file(out);
}

struct BadRequest {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* says;  // part of the error message
};

void PrintTo(const BadRequest& c, std::ostream* out)
{
    *out << c.name;
}

class HttpRefusals : public HttpApi, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(HttpRefusals, AnswerWithAStatusAndAMessage)
{
    const BadRequest& c = GetParam();
    const HttpResult r = http_request(port(), c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.headers << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(parse(r.body)["error"].asString().find(c.says), std::string::npos) << r.body;
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpRefusals,
    ::testing::Values(
        BadRequest{"UnknownDevice", "GET", "/api/devices/7/document", "", 404, "no device 7"},
        BadRequest{"DeviceNotANumber", "GET", "/api/devices/x1/trend?signal=A", "", 404, "no device"},
        BadRequest{"BadDate", "GET", "/api/devices/1/trend?signal=A01%E7%94%B5%E6%B5%81&from=2024-13-40", "", 400, "from"},
        BadRequest{"BadTime", "GET", "/api/devices/1/trend?signal=A01%E7%94%B5%E6%B5%81&from=2024-03-01%2025:00", "", 400, "from"},
        BadRequest{"FromAfterTo", "GET", "/api/devices/1/energy?from=2024-03-02&to=2024-03-01", "", 400, "after"},
        BadRequest{"RangeTooLong", "GET", "/api/devices/1/trend?signal=A01%E7%94%B5%E6%B5%81&from=0&to=99999999", "", 400,
                   "31 days"},
        BadRequest{"NoSignal", "GET", "/api/devices/1/trend", "", 400, "signal"},
        BadRequest{"BadFormat", "GET", "/api/devices/1/energy?format=xml", "", 400, "format"},
        BadRequest{"BadState", "GET", "/api/alarms?state=some", "", 400, "state"},
        BadRequest{"UnknownPath", "GET", "/api/nothing", "", 404, "nothing at"},
        BadRequest{"NoFilesFromTheUrl", "GET", "/../../../etc/passwd", "", 404, "nothing at"},
        BadRequest{"WrongMethod", "DELETE", "/api/devices", "", 405, "DELETE"},
        BadRequest{"AckByGet", "GET", "/api/alarms/1-0418201/ack", "", 405, "GET"},
        BadRequest{"MalformedJson", "POST", "/api/alarms/1-0418201/ack", "{\"by\": \"li\",", 400, "not JSON"},
        BadRequest{"BodyNotAnObject", "POST", "/api/alarms/1-0418201/ack", "[\"li\"]", 400, "object"},
        BadRequest{"NoName", "POST", "/api/alarms/1-0418201/ack", "{\"note\": \"x\"}", 400, "by"},
        BadRequest{"NameNotText", "POST", "/api/alarms/1-0418201/ack", "{\"by\": 7}", 400, "by"},
        BadRequest{"OversizedBody", "POST", "/api/alarms/1-0418201/ack",
                   "{\"by\":\"li\",\"note\":\"" + std::string(5000, 'x') + "\"}", 413, "longer than"},
        BadRequest{"NoSuchAlarm", "POST", "/api/alarms/1-0418201/ack", "{\"by\": \"li\"}", 404, "no active alarm"},
        BadRequest{"AlarmKeyWithoutDevice", "POST", "/api/alarms/0418201/ack", "{\"by\": \"li\"}", 404, "DEVICE-ID"}));

// The temperature is held over the demo's limit (40 °C): its alarm is
// active from the first cycle, acknowledged over HTTP, and the stream says so.
TEST(HttpAlarms, AcknowledgedThroughTheApiWithWhoAndNote)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir, {"--set", "4197=412"});
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    const Json::Value active = parse(http_get(host.port(), "/api/alarms?state=active").body)["active"];
    ASSERT_EQ(active.size(), 1u) << active;
    EXPECT_EQ(active[0]["key"].asString(), "1-0418201001") << active;
    EXPECT_FALSE(active[0]["acknowledged"].asBool());

    RawConnection stream(host.port());
    stream.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(stream.read_until([](const std::string& s) { return s.find("event: hello") != std::string::npos; },
                                  5s));
    EXPECT_NE(stream.received().find("Content-Type: text/event-stream"), std::string::npos);

    const HttpResult ack = http_request(host.port(), "POST", "/api/alarms/1-0418201001/ack",
                                        R"({"by":"王工","note":"fan replaced, watching"})");
    ASSERT_EQ(ack.status, 200) << ack.body;
    EXPECT_TRUE(stream.read_until(
        [](const std::string& s) { return s.find("\"kind\":\"acknowledged\"") != std::string::npos; }, 5s))
        << stream.received();
    EXPECT_TRUE(stream.read_until([](const std::string& s) { return s.find("event: cycle") != std::string::npos; },
                                  5s));

    const Json::Value after = parse(http_get(host.port(), "/api/alarms?state=all&device=1").body);
    ASSERT_EQ(after["active"].size(), 1u);
    EXPECT_TRUE(after["active"][0]["acknowledged"].asBool());
    EXPECT_EQ(after["active"][0]["acked_by"].asString(), "王工");
    EXPECT_EQ(after["active"][0]["note"].asString(), "fan replaced, watching");
    ASSERT_GE(after["log"].size(), 2u);
    EXPECT_EQ(after["log"][0]["kind"].asString(), "acknowledged");  // newest first
    EXPECT_EQ(after["log"][0]["acked_by"].asString(), "王工");

    // Once is enough: it is no longer waiting for anyone.
    EXPECT_EQ(http_request(host.port(), "POST", "/api/alarms/1-0418201001/ack", R"({"by":"li"})").status, 200);
}

TEST(HttpToken, AcknowledgingNeedsTheTokenWhenOneIsSet)
{
    xk83t_e2e::ScratchDir dir;
    std::ofstream(dir.file("token")) << "s3cret-token\n";
    WebHost host(dir, {"--set", "4197=412"}, {"--http-token-file", dir.file("token")});
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    const std::string target = "/api/alarms/1-0418201001/ack";
    const std::string body = R"({"by":"li","note":""})";
    EXPECT_EQ(http_request(host.port(), "POST", target, body).status, 401);
    EXPECT_EQ(http_request(host.port(), "POST", target, body, {"Authorization: Bearer s3cret-tokeN"}).status, 401);
    EXPECT_EQ(http_request(host.port(), "POST", target, body, {"Authorization: Bearer s3cret-token-and-more"}).status,
              401);
    EXPECT_EQ(http_request(host.port(), "POST", target, body, {"Authorization: Bearer s3cret-token"}).status, 200);
    // Reading needs no token.
    EXPECT_EQ(http_get(host.port(), "/api/alarms").status, 200);
}

// Clients that stall (a request never finished, a stream never read) hold
// workers, never the polling thread: cycles keep their pace.
TEST(HttpClients, ThatStallDoNotHoldUpPolling)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir);
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(host.port()));
        stalled.back()->send(i % 2 ? "GET /events HTTP/1.1\r\nHost: x\r\n\r\n" : "POST /api/alarms/1-1/ack HTTP/1.1\r\n");
    }
    const unsigned long before = host.cycles();
    std::this_thread::sleep_for(3s);
    // 300 ms apart and a few tens of ms each: about eight in 3 s.
    EXPECT_GE(host.cycles(), before + 4);
}

}  // namespace

namespace {

// The demo serves its page and plays its plant's script again and again;
// --cycles keeps a run bounded.
TEST(HttpDemo, ServesThePageAndRepeatsItsScenario)
{
    xk83t_e2e::ScratchDir dir;
    const xk83t_e2e::RunResult run = xk83t_e2e::run_program(
        xk83t_e2e::host_command({"demo", "--cycles", "8", "--baud", "115200", "--quiet", "--http", "127.0.0.1:0"}),
        60s, dir, "demo");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nweb page: http://127.0.0.1:"), std::string::npos) << run.out.substr(0, 600);
    const std::string raised = "alarm raised   device 1  id 0418101001";
    int times = 0;
    for (auto at = run.out.find(raised); at != std::string::npos; at = run.out.find(raised, at + 1))
        ++times;
    EXPECT_EQ(times, 2) << "raised in cycles 2 and 8";
    EXPECT_NE(run.out.find("device 1: 8 cycles, 8 records published"), std::string::npos);
}

}  // namespace
