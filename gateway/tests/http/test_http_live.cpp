// The host's web server over real HTTP, with the host polling a simulator:
// the API's answers and its refusals, acknowledging through it, the live
// stream, the metrics, and polling that goes on whatever clients do.

#include "http_client.h"
#include "web_host.h"

#include <history/history_file.h>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <regex>
#include <sstream>
#include <thread>

using namespace xk83t_http_test;
using namespace std::chrono_literals;

namespace {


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
    const Json::Value d = xk83t_e2e::parse_json(devices.body)["devices"][0];
    EXPECT_EQ(d["data_id"].asUInt(), 1u);
    EXPECT_EQ(d["status"].asString(), "online");
    EXPECT_EQ(d["line"].asString().rfind("tcp:127.0.0.1:", 0), 0u) << d;
    EXPECT_GE(d["cycles"].asUInt(), 1u);
    EXPECT_EQ(d["failed"].asUInt(), 0u);
    EXPECT_GT(d["last_cycle_at"].asInt64(), 0);

    const HttpResult document = http_get(port(), "/api/devices/1/document");
    ASSERT_EQ(document.status, 200) << document.body;
    const Json::Value doc = xk83t_e2e::parse_json(document.body);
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
                               "le=\"+Inf\"}", "xk83t_history_bytes ", "xk83t_history_unsaved_cycles_total 0", "xk83t_signal{device=\"1\",signal=\"B48电流\"}"})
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

// What promtool says of a metrics text: empty when it passes or is not
// installed.
std::string promtool_findings(const xk83t_e2e::ScratchDir& dir, const std::string& metrics)
{
    const char* promtool = std::getenv("XK83T_PROMTOOL");
    const std::string tool = promtool ? promtool : XK83T_PROMTOOL;
    if (tool.empty())
        return {};
    const std::string file = dir.file("metrics-check.txt"), out = dir.file("metrics-check.out");
    std::ofstream(file) << metrics;
    const int code = std::system((tool + " check metrics < " + file + " > " + out + " 2>&1").c_str());
    return code == 0 ? std::string() : "promtool: " + xk83t_e2e::read_file(out);
}

// A loopback port nothing listens on now.
int unused_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The figure of an unlabelled metric; -1 when it is not there.
long long metric_value(const std::string& metrics, const std::string& name)
{
    std::smatch value;
    if (!std::regex_search(metrics, value, std::regex("\n" + name + " ([0-9]+)\n")))
        return -1;
    return std::stoll(value[1]);
}

// With the broker away the outbox fills (the first cycle's document at
// least), and /metrics says how much and since when; a history file deleted under the host shows as a failure and
// as cycles not saved.
TEST(HttpMetrics, OutboxAndHistoryFailuresAreShown)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir, {}, {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(unused_port())});
    ASSERT_TRUE(host.wait_for_cycles(3, 20s)) << host.output();
    const HttpResult before = http_get(host.port(), "/metrics");
    ASSERT_EQ(before.status, 200);
    EXPECT_GE(metric_value(before.body, "xk83t_mqtt_outbox_messages"), 1) << before.body;
    EXPECT_GT(metric_value(before.body, "xk83t_mqtt_outbox_bytes"), 0) << before.body;
    EXPECT_GE(metric_value(before.body, "xk83t_mqtt_outbox_oldest_age_seconds"), 0) << before.body;
    EXPECT_EQ(metric_value(before.body, "xk83t_history_failures_total"), 0) << before.body;
    EXPECT_EQ(metric_value(before.body, "xk83t_history_unsaved_cycles_total"), 0) << before.body;
    EXPECT_EQ(promtool_findings(dir, before.body), "");

    ASSERT_EQ(std::remove(host.history().c_str()), 0);
    ASSERT_TRUE(host.wait_for_cycles(host.cycles() + 2, 20s)) << host.output();
    const HttpResult after = http_get(host.port(), "/metrics");
    EXPECT_EQ(metric_value(after.body, "xk83t_history_failures_total"), 1) << after.body << host.output();
    EXPECT_GE(metric_value(after.body, "xk83t_history_unsaved_cycles_total"), 1) << after.body;
    EXPECT_EQ(promtool_findings(dir, after.body), "");
}

struct BadRequest {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* says;  // part of the error message
    std::vector<std::string> headers = {};
};

void PrintTo(const BadRequest& c, std::ostream* out)
{
    *out << c.name;
}

class HttpRefusals : public HttpApi, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(HttpRefusals, AnswerWithAStatusAndAMessage)
{
    const BadRequest& c = GetParam();
    const HttpResult r = http_request(port(), c.method, c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << r.headers << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(xk83t_e2e::parse_json(r.body)["error"].asString().find(c.says), std::string::npos) << r.body;
    // No page elsewhere may read it, and the host goes on whatever it was sent.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(http_get(port(), "/api/devices").status, 200) << "the host stopped answering after " << c.name;
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

const std::string kAck = "/api/alarms/1-0418201/ack";
const std::string kElsewhere = "Origin: http://evil.example";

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
        BadRequest{"AlarmKeyWithoutDevice", "POST", "/api/alarms/0418201/ack", "{\"by\": \"li\"}", 404, "DEVICE-ID"},
        BadRequest{"NestedArrays", "POST", kAck, nested("[", "", "]", 2000), 400, "nests deeper"},
        BadRequest{"NestedObjects", "POST", kAck, nested("{\"a\":", "1", "}", 300), 400, "nests deeper"},
        BadRequest{"NestedInTheName", "POST", kAck, "{\"by\":" + nested("[", "", "]", 500) + "}", 400,
                   "nests deeper"},
        BadRequest{"NameWithANewline", "POST", kAck, R"({"by":"li\nwang"})", 400, "by: holds a control character"},
        BadRequest{"NameWithANul", "POST", kAck, R"({"by":"li\u0000"})", 400, "by: holds a control character"},
        BadRequest{"NoteWithAnEscape", "POST", kAck, R"({"by":"li","note":"\u001b[2J"})", 400,
                   "note: holds a control character"},
        BadRequest{"NameNotUtf8", "POST", kAck, "{\"by\":\"li\xff\"}", 400, "not UTF-8"},
        BadRequest{"NulInThePath", "GET", "/app.js%00.txt", "", 400, "NUL"},
        BadRequest{"NulInTheQuery", "GET", "/api/devices/1/trend?signal=A%00", "", 400, "NUL"},
        BadRequest{"PreflightFromElsewhere", "OPTIONS", kAck, "", 403, "cross-origin",
                   {kElsewhere, "Access-Control-Request-Method: POST", "Access-Control-Request-Headers: content-type"}},
        BadRequest{"AckFromElsewhere", "POST", kAck, R"({"by":"li"})", 403, "evil.example", {kElsewhere}},
        BadRequest{"AckFromAnotherPort", "POST", kAck, R"({"by":"li"})", 403, "may not change",
                   {"Origin: http://127.0.0.1:1"}},
        BadRequest{"AckFromASandboxedPage", "POST", kAck, R"({"by":"li"})", 403, "may not change", {"Origin: null"}},
        BadRequest{"AckAsAForm", "POST", kAck, "by=li", 415, "application/json",
                   {"Content-Type: application/x-www-form-urlencoded"}},
        BadRequest{"AckAsText", "POST", kAck, R"({"by":"li"})", 415, "application/json",
                   {"Content-Type: text/plain;charset=UTF-8"}},
        BadRequest{"ReboundName", "GET", "/api/devices", "", 421, "Host", {"Host: evil.example"}},
        BadRequest{"AckThroughAReboundName", "POST", kAck, R"({"by":"li"})", 421, "Host",
                   {"Host: evil.example:8083", "Origin: http://evil.example:8083"}}));

// The temperature is held over the demo's limit (40 °C): its alarm is
// active from the first cycle, acknowledged over HTTP, and the stream says so.
TEST(HttpAlarms, AcknowledgedThroughTheApiWithWhoAndNote)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir, {"--set", "4197=412"});
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    const Json::Value active = xk83t_e2e::parse_json(http_get(host.port(), "/api/alarms?state=active").body)["active"];
    ASSERT_EQ(active.size(), 1u) << active;
    EXPECT_EQ(active[0]["key"].asString(), "1-0418201001") << active;
    EXPECT_FALSE(active[0]["acknowledged"].asBool());

    RawConnection stream(host.port());
    stream.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(stream.read_until([](const std::string& s) { return s.find("event: hello") != std::string::npos; },
                                  5s));
    EXPECT_NE(stream.received().find("Content-Type: text/event-stream"), std::string::npos);

    // As the page sends it: from its own origin, as JSON.
    const HttpResult ack = http_request(host.port(), "POST", "/api/alarms/1-0418201001/ack",
                                        R"({"by":"王工","note":"fan replaced, watching"})",
                                        {"Origin: http://127.0.0.1:" + std::to_string(host.port())});
    ASSERT_EQ(ack.status, 200) << ack.body;
    EXPECT_TRUE(stream.read_until(
        [](const std::string& s) { return s.find("\"kind\":\"acknowledged\"") != std::string::npos; }, 5s))
        << stream.received();
    EXPECT_TRUE(stream.read_until([](const std::string& s) { return s.find("event: cycle") != std::string::npos; },
                                  5s));

    const Json::Value after = xk83t_e2e::parse_json(http_get(host.port(), "/api/alarms?state=all&device=1").body);
    ASSERT_EQ(after["active"].size(), 1u);
    EXPECT_TRUE(after["active"][0]["acknowledged"].asBool());
    EXPECT_EQ(after["active"][0]["acked_by"].asString(), "王工");
    EXPECT_EQ(after["active"][0]["note"].asString(), "fan replaced, watching");
    ASSERT_GE(after["log"].size(), 2u);
    EXPECT_EQ(after["log"][0]["kind"].asString(), "acknowledged");  // newest first
    EXPECT_EQ(after["log"][0]["acked_by"].asString(), "王工");

    // The first acknowledgement stands: a second says whose it is.
    const HttpResult again =
        http_request(host.port(), "POST", "/api/alarms/1-0418201001/ack", R"({"by":"li","note":"mine now"})");
    EXPECT_EQ(again.status, 409) << again.body;
    EXPECT_EQ(xk83t_e2e::parse_json(again.body)["alarm"]["acked_by"].asString(), "王工") << again.body;
    const Json::Value still = xk83t_e2e::parse_json(http_get(host.port(), "/api/alarms?state=all").body);
    EXPECT_EQ(still["active"][0]["acked_by"].asString(), "王工");
    EXPECT_EQ(still["active"][0]["note"].asString(), "fan replaced, watching");
    EXPECT_EQ(still["log"][0]["acked_by"].asString(), "王工") << "a refused acknowledgement was logged";
}

// Text in the history came from devices and from people: the alarms
// command shows it with nothing a terminal would act on.
TEST(HttpAlarms, TheAlarmsCommandEscapesWhatCameFromOutside)
{
    xk83t_e2e::ScratchDir dir;
    const std::string path = dir.file("history.db");
    {
        xk83t_host::HistoryFile file(path);
        xk83t_host::HistoryTransaction t(file.db);
        xk83t_host::AlarmEvent raised{xk83t_host::AlarmEvent::Kind::Raised, 1, "04182\x1b[2J", 3,
                                      {"温度\x1b]0;owned\x07", "41.2\r\nforged line", "\xff\xfe"}};
        file.alarms.record(raised, 1700000000);
        // Written by a gateway from before names were checked.
        file.alarms.acknowledge(1, raised.id, "li\x1b[31m", "note\x9b" "1m\xc2\x9b" "2J", 1700000010);
        t.commit();
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{XK83T_HOST_EXE, "alarms", "--history", path},
          std::vector<std::string>{XK83T_HOST_EXE, "alarms", "--history", path, "--active"}}) {
        const xk83t_e2e::RunResult run = xk83t_e2e::run_program(command, 20s, dir, "alarms");
        ASSERT_EQ(run.code, 0) << run.err;
        SCOPED_TRACE(run.out);
        for (const char c : run.out)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "a control byte " << int(c) << " printed";
        EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << "a C1 control printed";
        EXPECT_EQ(run.out.find("\xff"), std::string::npos) << "bytes that are not UTF-8 printed";
        EXPECT_NE(run.out.find("温度\\u{001B}]0;owned\\u{0007}"), std::string::npos);
        EXPECT_NE(run.out.find("li\\u{001B}[31m"), std::string::npos);
        EXPECT_NE(run.out.find("\\xFF\\xFE"), std::string::npos);
    }
    // A second acknowledgement is refused, and says whose the first is as
    // safely as the rest.
    const xk83t_e2e::RunResult again = xk83t_e2e::run_program(
        {XK83T_HOST_EXE, "alarms", "--history", path, "--ack", "04182\x1b[2J", "--by", "wang"}, 20s, dir, "again");
    EXPECT_EQ(again.code, 1) << again.out << again.err;
    EXPECT_NE(again.err.find("is acknowledged already, by li\\u{001B}[31m at "), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find('\x1b'), std::string::npos) << again.err;
    // What the command takes itself is what the API takes.
    const xk83t_e2e::RunResult refused = xk83t_e2e::run_program(
        {XK83T_HOST_EXE, "alarms", "--history", path, "--ack", "x", "--by", "li\nwang"}, 20s, dir, "ack");
    EXPECT_EQ(refused.code, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--by holds a control character"), std::string::npos) << refused.err;
}

TEST(HttpToken, AcknowledgingNeedsTheTokenWhenOneIsSet)
{
    xk83t_e2e::ScratchDir dir;
    std::ofstream(dir.file("token")) << "s3cret-token\n";
    WebHost host(dir, {"--set", "4197=412"}, {"--http-token-file", dir.file("token")});
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    const std::string target = "/api/alarms/1-0418201001/ack";
    const std::string body = R"({"by":"li","note":""})";
    for (const char* wrong : {"", "Authorization: Bearer s3cret-tokeN", "Authorization: Bearer s3cret-token-and-more"}) {
        const HttpResult r = http_request(host.port(), "POST", target, body,
                                          *wrong ? std::vector<std::string>{wrong} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 401) << wrong;
        EXPECT_EQ(r.header("WWW-Authenticate").rfind("Bearer", 0), 0u) << r.headers;
    }
    // The scheme's name is case-insensitive.
    EXPECT_EQ(http_request(host.port(), "POST", target, body, {"Authorization: bearer s3cret-token"}).status, 200);
    // Reading needs no token.
    EXPECT_EQ(http_get(host.port(), "/api/alarms").status, 200);
}

// A request line with CR or LF in it is answered in the server's own words:
// nothing of it comes back in the status line, a header or the text.
TEST_F(HttpApi, RequestLinesThatCannotBeReadAreNotRepeated)
{
    const std::pair<std::string, const char*> cases[] = {
        {"GET /a%0d%0aX-Forged: 1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /a\rX-Forged: 1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET /a HTTP/9.9\rX-Forged: 1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 "},
    };
    for (const auto& [request, status_line] : cases) {
        SCOPED_TRACE(request);
        RawConnection c(port());
        c.send(request);
        c.read_until([](const std::string&) { return false; }, 10s);
        const std::string& reply = c.received();
        EXPECT_EQ(reply.rfind(status_line, 0), 0u) << reply;
        EXPECT_EQ(reply.find("X-Forged"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("\r\nHost:"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("HTTP/9.9"), std::string::npos) << reply;
    }
}

// A body that ends before its Content-Length is refused, never taken as
// the whole of it.
TEST_F(HttpApi, ABodyShorterThanItsLengthIsRefused)
{
    RawConnection c(port());
    c.send("POST /api/alarms/1-0418201/ack HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"by\":\"li\"}");
    c.finish_sending();
    c.read_until([](const std::string&) { return false; }, 10s);
    EXPECT_EQ(c.received().rfind("HTTP/1.1 400 ", 0), 0u) << c.received();
    EXPECT_NE(c.received().find("ended before its Content-Length"), std::string::npos) << c.received();
}

// A page of an allowed origin may use the API; every other is refused, and
// the server's own page still may.
TEST(HttpCrossOrigin, OnlyForTheOriginsAllowed)
{
    xk83t_e2e::ScratchDir dir;
    const std::string dash = "http://dash.example:8080";
    WebHost host(dir, {"--set", "4197=412"}, {"--http-allow-origin", dash});
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    const std::string target = "/api/alarms/1-0418201001/ack";
    const HttpResult asked = http_request(host.port(), "OPTIONS", target, "",
                                          {"Origin: " + dash, "Access-Control-Request-Method: POST",
                                           "Access-Control-Request-Headers: content-type"});
    EXPECT_EQ(asked.status, 204) << asked.headers << asked.body;
    EXPECT_EQ(asked.header("Access-Control-Allow-Origin"), dash);
    const HttpResult elsewhere = http_request(host.port(), "OPTIONS", target, "",
                                              {"Origin: http://evil.example", "Access-Control-Request-Method: POST"});
    EXPECT_EQ(elsewhere.status, 403);
    EXPECT_EQ(elsewhere.header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(http_request(host.port(), "GET", "/api/devices", "", {"Origin: " + dash})
                  .header("Access-Control-Allow-Origin"),
              dash);
    EXPECT_EQ(http_request(host.port(), "GET", "/api/devices", "", {"Origin: http://evil.example"})
                  .header("Access-Control-Allow-Origin"),
              "");
    EXPECT_EQ(http_request(host.port(), "POST", target, R"({"by":"li"})", {"Origin: http://evil.example"}).status, 403);
    EXPECT_FALSE(xk83t_e2e::parse_json(http_get(host.port(), "/api/alarms").body)["active"][0]["acknowledged"].asBool());
    const HttpResult ack = http_request(host.port(), "POST", target, R"({"by":"li"})", {"Origin: " + dash});
    EXPECT_EQ(ack.status, 200) << ack.body;
    EXPECT_EQ(ack.header("Access-Control-Allow-Origin"), dash);
}

// Fifty connections that never finish their request, from another
// address: the page, the API and the metrics still answer.
TEST(HttpClients, SlowConnectionsLeaveThePageTheApiAndTheMetricsAnswering)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir);
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<RawConnection>(host.port(), "127.0.0.2"));
        slow.back()->send("GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Still: typing");
    }
    for (const char* target : {"/", "/app.js", "/api/devices", "/api/alarms", "/metrics"})
        EXPECT_EQ(http_get(host.port(), target).status, 200) << target;
}

// One address gets its share of the live streams and of the requests being
// served; another address still gets its own.
TEST(HttpClients, OneAddressCannotTakeEveryStreamOrWorker)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir);
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    const auto hello = [](const std::string& s) { return s.find("event: hello") != std::string::npos; };
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<RawConnection>(host.port(), "127.0.0.3"));
        streams.back()->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(streams.back()->read_until(hello, 5s)) << i << streams.back()->received();
    }
    const HttpResult fifth = http_request(host.port(), "GET", "/events", "", {}, "127.0.0.3");
    EXPECT_EQ(fifth.status, 429) << fifth.headers << fifth.body;
    EXPECT_NE(fifth.body.find("too many live streams from 127.0.0.3"), std::string::npos) << fifth.body;
    RawConnection mine(host.port());
    mine.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(mine.read_until(hello, 5s)) << mine.received();

    // Bodies that never come hold their requests open.
    std::vector<std::unique_ptr<RawConnection>> holding;
    for (int i = 0; i < 12; ++i) {
        holding.push_back(std::make_unique<RawConnection>(host.port(), "127.0.0.3"));
        holding.back()->send("POST /api/alarms/1-1/ack HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
    }
    // The workers take them up in their own time: ask until one more is
    // refused, ten times a second at most, below the address's request
    // rate, so that what refuses it is the limit of connections.
    HttpResult more;
    xk83t_e2e::wait_until(
        [&] {
            more = http_request(host.port(), "GET", "/api/devices", "", {}, "127.0.0.3");
            if (more.status != 429)
                std::this_thread::sleep_for(100ms);
            return more.status == 429;
        },
        10s);
    EXPECT_EQ(more.status, 429) << more.body;
    EXPECT_NE(more.body.find("too many connections from 127.0.0.3"), std::string::npos) << more.body;
    EXPECT_EQ(http_get(host.port(), "/api/devices").status, 200);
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
        stalled.back()->send(i % 2 ? "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : "POST /api/alarms/1-1/ack HTTP/1.1\r\n");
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
