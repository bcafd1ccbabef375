// The web server's parts without a socket: the API over a history file made
// here, the address and token rules, the rate bound, the live events queue.

#include "../e2e/e2e_support.h"

#include <configuration/config_options.h>
#include <configuration/host_config.h>
#include <history/energy_report.h>
#include <history/history_file.h>
#include <history/history_recorder.h>
#include <shared/outside_text.h>
#include <web/http_api.h>
#include <web/http_metrics.h>
#include <web/http_options.h>
#include <web/rate_limiter.h>
#include <web/request_rules.h>

#include "../history/history_test_support.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace xk83t_host;

namespace {


// Only method, path and query are set; everything else stays at its default. handle() is called
// directly, so the Host, Origin and content-type checks that refusal() makes (tested further down)
// never run on these requests.
HttpRequest get(const std::string& path, const std::string& query = {})
{
    HttpRequest r;
    r.method = "GET";
    r.path = path;
    r.query = query;
    return r;
}

// An empty authorization means the request carries no token, which is the usual case in these
// tests.
HttpRequest post(const std::string& path, const std::string& body, const std::string& authorization = {})
{
    HttpRequest r;
    r.method = "POST";
    r.path = path;
    r.body = body;
    r.authorization = authorization;
    return r;
}

// Turns a local wall-clock time into epoch seconds. tm_isdst = -1 lets mktime decide whether
// daylight saving applies. The result depends on the machine's time zone, so the energy and trend
// tests never hard-code epoch numbers.
std::time_t local(int y, int mo, int d, int h, int mi)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Two days of one device's documents, one a minute: line A's voltage
// rising by 0.01 a minute, A01's counter by 1 a minute.
class ApiOverHistory : public ::testing::Test {
protected:
    // Records 2 × 24 × 60 = 2880 minutes from local midnight of 2024-03-04. Each document is
    // stamped 5 seconds into its minute. At minute m the voltage is 53.0 + 0.01·m and A01's
    // counter is 1000 + m, so every minute's expected value can be worked out.
    void SetUp() override
    {
        path_ = folder_.file("h.db");
        std::ostringstream log;
        const std::time_t start = local(2024, 3, 4, 0, 0);
        {
            // The recorder lives only in this block, so it is gone before the view is published
            // and the API opens the same path.
            HistoryRecorder recorder(path_, RetentionSettings{}, log, start);
            std::vector<AlarmEvent> none;
            for (int minute = 0; minute < 2 * 24 * 60; ++minute) {
                Json::Value doc(Json::objectValue);
                doc["A路进线-电压"] = 53.0 + 0.01 * minute;
                doc["A01有功电能"] = 1000.0 + minute;
                const std::time_t t = start + 60 * minute + 5;
                // Each minute adds the document and then commits the cycle with no alarm events.
                // One document per commit gives exactly one document per minute in the file.
                recorder.add_document(1, doc, t);
                recorder.commit_cycle(none, t);
            }
        }
        // The published view names the history file and lists only device 1. It carries no live
        // document, so these tests reach the history and never the document path.
        HostView view;
        view.history_path = path_;
        DeviceView d;
        d.data_id = 1;
        view.devices.push_back(d);
        state_.publish(view);
    }

    xk83t_history_test::TempFolder folder_;
    std::string path_;
    LiveState state_;
    // Members are initialized in declaration order, so state_ already exists when api_ takes it.
    HttpApi api_{state_, ApiSettings{}};
};

TEST_F(ApiOverHistory, TrendGivesTheMinutesAskedFor)
{
    // The trend's start is given as epoch seconds and its end as "2024-03-05+08:09", a local time
    // with '+' for the space. One request therefore covers both forms the API accepts. The signal
    // is the percent-encoded UTF-8 of the name checked below.
    const std::time_t from = local(2024, 3, 5, 8, 0);
    const HttpResponse r = api_.handle(get("/api/devices/1/trend", "signal=A%E8%B7%AF%E8%BF%9B%E7%BA%BF-%E7%94%B5%E5%8E%8B&from=" +
                                                                       std::to_string(from) + "&to=2024-03-05+08:09"));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json::Value body = xk83t_e2e::parse_json(r.body);
    EXPECT_EQ(body["signal"].asString(), "A路进线-电压");
    // The minutes that start from "from" and before "to".
    ASSERT_EQ(body["points"].size(), 9u) << r.body;
    // The document stamped 08:00:05 lands on the point keyed by the start of its minute, which is
    // exactly "from".
    EXPECT_EQ(body["points"][0][0].asInt64(), from);
    // 08:00 on the second day is minute 1440 + 480 = 1920, so the voltage is 53.0 + 19.2 = 72.2.
    EXPECT_NEAR(body["points"][0][1].asDouble(), 53.0 + 0.01 * (24 * 60 + 8 * 60), 1e-4);
    // The last point is from + 480 s, the start of minute 08:08.
    EXPECT_EQ(body["points"][8][0].asInt64(), from + 8 * 60);
    EXPECT_EQ(body["points"][8][4].asUInt(), 1u);
    // A name the file does not know has no points, and is no error.
    EXPECT_EQ(xk83t_e2e::parse_json(api_.handle(get("/api/devices/1/trend", "signal=nothing&from=" + std::to_string(from))).body)
                  ["points"].size(),
              0u);
}

TEST_F(ApiOverHistory, EnergyAsJsonAndCsvAgreeWithTheLedger)
{
    // from and to are both inclusive days, so the 3rd to the 5th gives three entries. The 3rd is
    // before any recording.
    const HttpResponse json = api_.handle(get("/api/devices/1/energy", "from=2024-03-03&to=2024-03-05"));
    ASSERT_EQ(json.status, 200) << json.body;
    const Json::Value days = xk83t_e2e::parse_json(json.body)["days"];
    ASSERT_EQ(days.size(), 3u) << json.body;
    EXPECT_EQ(days[0]["day"].asString(), "2024-03-03");
    EXPECT_TRUE(days[0]["energy"].isNull());  // no readings: no figure, never 0
    EXPECT_EQ(days[0]["marks"].asString(), "no readings");
    EXPECT_EQ(days[1]["meter"].asString(), "A01");
    // On the 4th the counter reads 1000 at 00:00:05 and 2439 at 23:59:05, and 2439 − 1000 = 1439.
    // The rise across midnight into the 5th is not counted in this day.
    EXPECT_DOUBLE_EQ(days[1]["energy"].asDouble(), 1439);
    EXPECT_EQ(days[1]["marks"].asString(), "");

    // The same range with format=csv must give the same ledger as the JSON. Only the body's format
    // changes.
    const HttpResponse csv = api_.handle(get("/api/devices/1/energy", "from=2024-03-03&to=2024-03-05&format=csv"));
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.content_type, "text/csv; charset=utf-8");
    HistoryFile file(path_);
    // The expected body is built from the file through the same report functions the API is meant
    // to use. std::time(nullptr) is passed as "now" to each line, as the API does when it answers.
    std::string expected = std::string(kEnergyCsvHeading) + "\n";
    for (const EnergyDay& d : energy_report(file.energy, parse_local_day("2024-03-03"), parse_local_day("2024-03-05")))
        expected += energy_csv_line(d, std::time(nullptr)) + "\n";
    EXPECT_EQ(csv.body, expected);
    // The line names device 1, A01, the day, 1439, the first reading 1000, the last reading 2439,
    // 1440 (one document a minute), and empty marks.
    EXPECT_NE(csv.body.find("\n1,A01,2024-03-04,1439,1000,2439,1440,\n"), std::string::npos) << csv.body;
}

TEST(ApiWithoutHistory, SaysSoForWhatNeedsIt)
{
    // The view has no history_path and device 3 has no document. Anything that needs either one
    // should answer 503, while the live alarms still answer.
    LiveState state;
    HostView view;
    DeviceView d;
    d.data_id = 3;
    d.alarms.push_back(ActiveAlarm{"0418201001", 3, {"环境温度", "41.2", "环境温度过高"}});
    view.devices.push_back(d);
    state.publish(view);
    HttpApi api(state, ApiSettings{});
    const HttpResponse trend = api.handle(get("/api/devices/3/trend", "signal=x"));
    EXPECT_EQ(trend.status, 503);
    // A 503 here should also tell the user which option turns history on.
    EXPECT_NE(trend.body.find("--history"), std::string::npos);
    const HttpResponse alarms = api.handle(get("/api/alarms"));
    ASSERT_EQ(alarms.status, 200);
    const Json::Value active = xk83t_e2e::parse_json(alarms.body)["active"];
    ASSERT_EQ(active.size(), 1u);
    // An active alarm's key is "<data_id>-<alarm id>", and its text is the third element of the
    // alarm's triple.
    EXPECT_EQ(active[0]["key"].asString(), "3-0418201001");
    EXPECT_EQ(active[0]["text"].asString(), "环境温度过高");
    const HttpResponse document = api.handle(get("/api/devices/3/document"));
    // The device exists but has no document yet. That also gives 503, not 404; compare the
    // ten-digit test, where a document of "{}" gives 200.
    EXPECT_EQ(document.status, 503);
}

// The history's failures with the history, the outbox's figures with
// MQTT; neither family without its part.
TEST(Metrics, HistoryFailuresAndTheOutboxWhenTheHostHasThem)
{
    HostView with;
    with.history_bytes = 4096;
    with.history_failures = 2;
    with.history_unsaved_cycles = 5;
    // The outbox holds 7 messages and 3000 bytes, and its oldest message dates from 100 s ago.
    with.outbox = OutboxView{7, 3000, std::time(nullptr) - 100};
    const std::string text = metrics_text(with);
    // Each expected line is searched with its leading and trailing newline. That way a name
    // matches only as a whole sample line, never as the prefix of a longer metric name or as part
    // of a comment.
    for (const char* line : {"\nxk83t_history_failures_total 2\n", "\nxk83t_history_unsaved_cycles_total 5\n",
                             "\nxk83t_mqtt_outbox_messages 7\n", "\nxk83t_mqtt_outbox_bytes 3000\n",
                             "\n# TYPE xk83t_history_failures_total counter\n",
                             "\n# TYPE xk83t_mqtt_outbox_oldest_age_seconds gauge\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    std::smatch age;
    ASSERT_TRUE(std::regex_search(text, age, std::regex("\nxk83t_mqtt_outbox_oldest_age_seconds ([0-9]+)\n")))
        << text;
    // The age is computed when metrics_text runs, after the timestamp was taken, so it is at least
    // 100. It may be more if a second has passed.
    EXPECT_GE(std::stol(age[1]), 100);

    HostView empty_outbox;
    // An outbox that is present but empty still reports its oldest age, as 0, so the series does
    // not disappear.
    empty_outbox.outbox = OutboxView{};
    EXPECT_NE(metrics_text(empty_outbox).find("\nxk83t_mqtt_outbox_oldest_age_seconds 0\n"), std::string::npos);

    // A default HostView has neither history nor an outbox.
    const std::string bare = metrics_text(HostView{});
    EXPECT_EQ(bare.find("xk83t_mqtt_outbox"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("xk83t_history_"), std::string::npos) << bare;
}

TEST(ApiBeyondLoopback, RefusesToAcknowledgeWithoutAToken)
{
    LiveState state;
    // No token is configured and the second setting is true. With these settings, an
    // acknowledgement is refused with 403 before anything else is checked. The body points to
    // --http-token-file.
    HttpApi api(state, ApiSettings{"", true});
    const HttpResponse r = api.handle(post("/api/alarms/1-5/ack", R"({"by":"li"})"));
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("--http-token-file"), std::string::npos);
}

// A data_id is any unsigned number the host takes, 10 digits included:
// every path finds the device it lists.
TEST(ApiDevices, WithTenDigitIdsAreFoundOnEveryPath)
{
    LiveState state;
    HostView view;
    DeviceView d;
    // 4000000000 is above 2147483647, the signed 32-bit maximum, but below 4294967295, the
    // unsigned maximum. Parsing the id through a signed int would fail here.
    d.data_id = 4000000000u;
    d.document = std::make_shared<const std::string>("{}");
    d.alarms.push_back(ActiveAlarm{"0418201001", 3, {"环境温度", "41.2", "环境温度过高"}});
    view.devices.push_back(d);
    state.publish(view);
    HttpApi api(state, ApiSettings{});
    EXPECT_EQ(xk83t_e2e::parse_json(api.handle(get("/api/devices")).body)["devices"][0]["data_id"].asUInt(), 4000000000u);
    struct Case {
        HttpRequest request;
        int status;  // 503: found, and the history is what is missing
    };
    // 503 on trend, energy and ack shows that the id was matched and only the history is missing;
    // a 404 would mean the path lost the device.
    const Case cases[] = {
        {get("/api/devices/4000000000/document"), 200},
        {get("/api/devices/4000000000/trend", "signal=x"), 503},
        {get("/api/devices/4000000000/energy"), 503},
        {get("/api/alarms", "device=4000000000"), 200},
        {post("/api/alarms/4000000000-0418201001/ack", R"({"by":"li"})"), 503},
        {get("/api/devices/4294967296/document"), 404},  // beyond unsigned: none
        {get("/api/devices/00000000001/document"), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.path + "?" + c.request.query);
        const HttpResponse r = api.handle(c.request);
        EXPECT_EQ(r.status, c.status) << r.body;
    }
    // The device filter on /api/alarms must match the ten-digit id, not just answer 200.
    EXPECT_EQ(xk83t_e2e::parse_json(api.handle(get("/api/alarms", "device=4000000000")).body)["active"].size(), 1u);
}

// The scheme's name is case-insensitive; a refusal says which scheme it wants.
TEST(ApiToken, BearerInAnyCaseAndA401ThatSaysBearer)
{
    LiveState state;
    HostView view;
    view.devices.push_back(DeviceView{});
    view.devices.back().data_id = 1;
    state.publish(view);
    // The token is "s3cret" and the second setting is false. The only device, id 1, has no
    // history, so an accepted request ends at 503.
    HttpApi api(state, ApiSettings{"s3cret", false});
    struct Case {
        const char* authorization;
        bool accepted;  // past the token: 503, the history is missing
    };
    // Taken together: the scheme name ignores case and extra spaces before the token are skipped.
    // A trailing space, another scheme, a missing space, a bare token or a token in different case
    // are all refused.
    const Case cases[] = {
        {"Bearer s3cret", true},  {"bearer s3cret", true},  {"BEARER s3cret", true},
        {"Bearer  s3cret", true}, {"Bearer s3cret ", false}, {"Basic s3cret", false},
        {"Bearers3cret", false},  {"s3cret", false},         {"", false},
        {"Bearer S3CRET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization);
        const HttpResponse r = api.handle(post("/api/alarms/1-5/ack", R"({"by":"li"})", c.authorization));
        if (c.accepted) {
            EXPECT_EQ(r.status, 503) << r.body;
            continue;
        }
        EXPECT_EQ(r.status, 401) << r.body;
        // When several headers share the name, the last WWW-Authenticate wins. If none is present,
        // challenge stays empty, rfind returns npos and the check fails.
        std::string challenge;
        for (const auto& [name, value] : r.headers)
            if (name == "WWW-Authenticate")
                challenge = value;
        // rfind(x, 0) == 0 is a prefix test: the challenge must start with "Bearer".
        EXPECT_EQ(challenge.rfind("Bearer", 0), 0u) << "401 without WWW-Authenticate: Bearer";
    }
}

// Names and notes are kept and shown later: one line of UTF-8 text.
TEST(OutsideText, KeptOnlyAsOneLineOfUtf8)
{
    struct Case {
        std::string text;
        const char* fault;  // part of the reason; "" : kept
    };
    // free_text_fault returns "" for text it keeps. Otherwise it returns a reason that contains
    // the expected fragment. The empty string is kept.
    const Case cases[] = {
        {"王工", ""},
        {"li, fan replaced; watching (40 °C)", ""},
        {"", ""},
        {"li\nwang", "control character (U+000A)"},
        {"li\r\nwang", "control character (U+000D)"},
        {"li\twang", "control character (U+0009)"},
        {std::string("li\0wang", 7), "control character (U+0000)"},
        {"\x1b[2J\x1b]0;owned\x07", "control character (U+001B)"},
        {"li\x7f", "control character (U+007F)"},
        {"li\xc2\x9b" "31m", "control character (U+009B)"},  // C1 CSI
        {"li\xe2\x80\xaewang", "bidirectional control (U+202E)"},
        {"li\xff", "not UTF-8"},
        {"li\xe7\x94", "not UTF-8"},           // cut short
        {"\xc0\xaf", "not UTF-8"},             // overlong "/"
        {"\xed\xa0\x80", "not UTF-8"},         // a surrogate
        {"\xf4\x90\x80\x80", "not UTF-8"},     // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        // The trace shows the case through terminal_text, so a failure prints escapes instead of
        // raw control bytes.
        SCOPED_TRACE(terminal_text(c.text));
        const std::string fault = free_text_fault(c.text);
        // An empty fault string in the table means "kept"; any other value is a fragment that the
        // reason must contain.
        if (!*c.fault)
            EXPECT_EQ(fault, "");
        else
            EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
}

TEST(OutsideText, ShownOnATerminalWithNothingItCouldActOn)
{
    const std::pair<std::string, std::string> cases[] = {
        {"王工 41.2 °C", "王工 41.2 °C"},
        {"\x1b[2Jgone", "\\u{001B}[2Jgone"},
        {"a\r\nb", "a\\u{000D}\\u{000A}b"},
        {std::string("a\0b", 3), "a\\u{0000}b"},
        {"a\xc2\x9b" "b", "a\\u{009B}b"},
        {"a\xe2\x80\xae" "b", "a\\u{202E}b"},
        {"a\xff\xfe" "b", "a\\xFF\\xFEb"},
        {"\xe7\x94", "\\xE7\\x94"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(terminal_text(text), shown);
}

// The path is always the acknowledgement POST target, whatever the method. std::nullopt means no
// Origin header, as from a non-browser program. An empty content_type means no Content-Type.
HttpRequest browser_request(const std::string& method, const std::string& host,
                            std::optional<std::string> origin, const std::string& content_type = "")
{
    HttpRequest r;
    r.method = method;
    r.path = "/api/alarms/1-5/ack";
    r.host = host;
    r.origin = std::move(origin);
    r.content_type = content_type;
    return r;
}

// Only what the server answers to, and only its own pages (or those
// allowed) may change anything, with JSON.
TEST(RequestRules, HostOriginAndContentType)
{
    RequestRules loopback;
    loopback.listen_address = "127.0.0.1";
    // named is a copy of loopback with one extra name and one allowed origin. The two rule sets
    // therefore differ only in those fields.
    RequestRules named = loopback;
    named.host_names = {"plant.example"};
    named.allowed_origins = {"https://dash.example"};
    RequestRules v6;
    v6.listen_address = "::1";
    RequestRules everywhere;
    everywhere.listen_address = "0.0.0.0";
    const std::string json = "application/json";
    // Each case holds a reference to its rules. Those objects are locals declared above and
    // outlive the table.
    struct Case {
        const char* name;
        const RequestRules& rules;
        HttpRequest request;
        int status;  // 0: goes on
    };
    // Taken together: the Host must be the listen address, localhost on loopback, or a configured
    // name (any case); otherwise 421, or 400 when absent. A wildcard listen address still takes
    // only loopback. Reads pass from any origin. Changes need a same-origin or allowed Origin, or
    // none at all, and an application/json body (case-insensitive, parameters allowed); otherwise
    // 403 or 415.
    const Case cases[] = {
        {"read on its address", loopback, browser_request("GET", "127.0.0.1:8083", std::nullopt), 0},
        {"read as localhost", loopback, browser_request("GET", "localhost:8083", std::nullopt), 0},
        {"read as another name", loopback, browser_request("GET", "evil.example:8083", std::nullopt), 421},
        {"read as another address", loopback, browser_request("GET", "127.0.0.2:8083", std::nullopt), 421},
        {"read with no Host", loopback, [] { HttpRequest r; r.method = "GET"; return r; }(), 400},
        {"read with a broken Host", loopback, browser_request("GET", "127.0.0.1:80:80", std::nullopt), 421},
        {"read as a configured name", named, browser_request("GET", "Plant.Example", std::nullopt), 0},
        {"read on IPv6", v6, browser_request("GET", "[::1]:8083", std::nullopt), 0},
        {"read on IPv6 as IPv4", v6, browser_request("GET", "127.0.0.1:8083", std::nullopt), 421},
        {"read on every address, through loopback", everywhere, browser_request("GET", "127.0.0.1", std::nullopt), 0},
        {"read on every address, as a name", everywhere, browser_request("GET", "evil.example", std::nullopt), 421},
        {"read from a page elsewhere", loopback, browser_request("GET", "127.0.0.1:8083", "http://evil.example"), 0},
        {"post from its own page", loopback, browser_request("POST", "127.0.0.1:8083", "http://127.0.0.1:8083", json), 0},
        {"post from its own page behind TLS", named,
         browser_request("POST", "plant.example", "https://plant.example", json), 0},
        {"post from a program", loopback, browser_request("POST", "127.0.0.1:8083", std::nullopt, json), 0},
        {"post with a charset", loopback,
         browser_request("POST", "127.0.0.1:8083", std::nullopt, "Application/JSON; charset=utf-8"), 0},
        {"post from a page elsewhere", loopback, browser_request("POST", "127.0.0.1:8083", "http://evil.example", json),
         403},
        {"post from another port", loopback,
         browser_request("POST", "127.0.0.1:8083", "http://127.0.0.1:9000", json), 403},
        {"post from a sandboxed page", loopback, browser_request("POST", "127.0.0.1:8083", "null", json), 403},
        {"post from an allowed origin", named,
         browser_request("POST", "127.0.0.1:8083", "https://dash.example", json), 0},
        {"post as a form", loopback,
         browser_request("POST", "127.0.0.1:8083", "http://127.0.0.1:8083", "application/x-www-form-urlencoded"), 415},
        {"post as text", loopback, browser_request("POST", "127.0.0.1:8083", std::nullopt, "text/plain"), 415},
        {"post without a type", loopback, browser_request("POST", "127.0.0.1:8083", std::nullopt), 415},
        {"post through a rebound name", loopback,
         browser_request("POST", "evil.example:8083", "http://evil.example:8083", json), 421},
        {"delete from a page elsewhere", loopback,
         browser_request("DELETE", "127.0.0.1:8083", "http://evil.example", json), 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<HttpResponse> refused = refusal(c.rules, c.request);
        // refusal() returns nothing when the request may go on, which the table writes as 0.
        EXPECT_EQ(refused ? refused->status : 0, c.status) << (refused ? refused->body : "");
    }
}

TEST(RequestRules, CrossOriginOnlyForAllowedOrigins)
{
    RequestRules rules;
    const HttpRequest elsewhere = browser_request("OPTIONS", "127.0.0.1:8083", "http://evil.example");
    // With no allowed origins, a preflight from elsewhere is refused and no CORS headers are added
    // at all.
    EXPECT_EQ(preflight(rules, elsewhere).status, 403);
    EXPECT_TRUE(cross_origin_headers(rules, elsewhere).empty());
    rules.allowed_origins = {checked_origin("HTTP://Dash.Example:8080")};
    EXPECT_EQ(preflight(rules, elsewhere).status, 403);
    // Once any origin is allowed, answers to other origins still carry Vary. A cache then keeps
    // the answer keyed on Origin and does not hand an allowed origin's headers to another.
    EXPECT_TRUE(cross_origin_headers(rules, elsewhere).size() == 1) << "only Vary";
    const HttpRequest allowed = browser_request("OPTIONS", "127.0.0.1:8083", "http://dash.example:8080");
    const HttpResponse r = preflight(rules, allowed);
    EXPECT_EQ(r.status, 204);
    std::map<std::string, std::string> headers(r.headers.begin(), r.headers.end());
    // The allowed origin is echoed back exactly, not "*".
    EXPECT_EQ(headers["Access-Control-Allow-Origin"], "http://dash.example:8080");
    EXPECT_NE(headers["Access-Control-Allow-Headers"].find("Content-Type"), std::string::npos);
    EXPECT_NE(headers["Access-Control-Allow-Headers"].find("Authorization"), std::string::npos);
    EXPECT_EQ(headers["Vary"], "Origin");
}

TEST(RequestRules, OriginsAndNamesAsTheUserGivesThem)
{
    EXPECT_EQ(checked_origin("https://Dash.Example"), "https://dash.example");
    EXPECT_EQ(checked_origin("http://[::1]:8080"), "http://[::1]:8080");
    // Refused: no scheme, a scheme other than http or https, a path (even "/"), an empty host, a
    // wildcard, user info and a second port.
    for (const char* bad : {"dash.example", "ftp://dash.example", "https://dash.example/", "https://", "*",
                            "https://a@dash.example", "https://dash.example:80:80"})
        EXPECT_THROW(checked_origin(bad), std::invalid_argument) << bad;
    EXPECT_EQ(checked_host_name("Plant.Example"), "plant.example");
    // A host name must be a bare, non-empty name: no port, no space, no leading hyphen and no
    // wildcard.
    for (const char* bad : {"", "plant.example:80", "pla nt", "-x", "*.example"})
        EXPECT_THROW(checked_host_name(bad), std::invalid_argument) << bad;
    // The fields are, in order: listen address, token file path, host names and allowed origins.
    // The last two are comma-separated lists that http_settings splits and checks.
    HttpOptionValues values{"127.0.0.1:1", "", "plant.example,gw.local", "https://dash.example"};
    // http_settings gives an empty optional only when HTTP is off (see the token test). For this
    // address it always has a value.
    const HttpSettings s = *http_settings(values);
    EXPECT_EQ(s.host_names, (std::vector<std::string>{"plant.example", "gw.local"}));
    EXPECT_EQ(s.allowed_origins, std::vector<std::string>{"https://dash.example"});
    values.allowed_origins = "https://dash.example,*";
    try {
        http_settings(values);
        ADD_FAILURE() << "\"*\" taken as an origin";
    } catch (const std::invalid_argument& e) {
        // Any invalid entry rejects the whole list. The error names the flag so the user knows
        // what to fix.
        EXPECT_NE(std::string(e.what()).find("--http-allow-origin"), std::string::npos) << e.what();
    }
}

// The configuration file's keys reach the server as the flags do.
TEST(HttpOptions, NamesAndOriginsFromTheConfigurationFile)
{
    xk83t_history_test::TempFolder folder;
    const std::string path = folder.file("host.json");
    // The space after the comma in http_allow_origin must be trimmed. The expected list below has
    // no leading space.
    std::ofstream(path) << R"({"http": "127.0.0.1:0", "http_host_name": "Plant.Example",
        "http_allow_origin": "https://dash.example, http://10.0.0.5:3000", "devices": [{"rtu": "/dev/x"}]})";
    HttpOptionValues values;
    const boost::program_options::options_description described = http_options(values, "");
    boost::program_options::variables_map given;
    // The file's keys are loaded, then stored through the same option descriptions that fill
    // values. After that, http_settings sees them exactly as if they had come as flags.
    const HostConfig config = load_host_config(path, {}, config_option_keys());
    store_config_options(path, config.options, described, given);
    const HttpSettings s = *http_settings(values);
    EXPECT_EQ(s.host_names, std::vector<std::string>{"plant.example"});
    EXPECT_EQ(s.allowed_origins, (std::vector<std::string>{"https://dash.example", "http://10.0.0.5:3000"}));
}

AlarmEvent alarm_event(AlarmEvent::Kind kind, const std::string& id)
{
    // The event is for device 1 at level 3, with the name/value/text triple. Only kind and id
    // vary.
    AlarmEvent e{kind, 1, id, 3, {"环境温度", "41.2", "过高"}};
    return e;
}

// The first acknowledgement stands; the log keeps a bounded number of them
// however many raises are acknowledged.
TEST(AcknowledgementLog, FirstAcknowledgementStandsAndTheLogIsBounded)
{
    xk83t_history_test::TempFolder folder;
    const std::string path = folder.file("h.db");
    HistoryFile file(path);
    {
        HistoryTransaction t(file.db);
        AlarmEvent raised = alarm_event(AlarmEvent::Kind::Raised, "0418201001");
        file.alarms.record(raised, 100);
        // The first acknowledgement is made inside a committed transaction, so it is in the file
        // before the second attempt.
        file.alarms.acknowledge(1, "0418201001", "王工", "fan replaced", 110);
        t.commit();
    }
    try {
        // The second attempt, by someone else at a later time, must throw. It must not overwrite
        // who acknowledged, the note or the time.
        file.alarms.acknowledge(1, "0418201001", "li", "", 120);
        ADD_FAILURE() << "a second acknowledgement was taken";
    } catch (const AlreadyAcknowledged& e) {
        // The exception carries the alarm as stored, so a caller can report who acknowledged it
        // first.
        EXPECT_EQ(e.alarm.acked_by.value_or(""), "王工");
        EXPECT_EQ(e.alarm.ack_note, "fan replaced");
    }
    const auto active = file.alarms.active(1);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].acked_by.value_or(""), "王工");
    EXPECT_EQ(active[0].acked_at, 110);

    // A log that holds the most already (another device's, written before):
    // each raise is acknowledged once, and the oldest acknowledgement goes.
    xk83t_history_test::query_text(
        path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(AlarmLog::kKeptAcknowledgements - 1) +
                  ") INSERT INTO alarm_event (data_id, seq, at, kind, level, alarm_id, name, value, text, acked_by, note)"
                  " SELECT 2, i, 50, 'acknowledged', 3, 'x', '', '', '', 'li', '' FROM n");
    const auto count = [&](const std::string& where) {
        return xk83t_history_test::query_text(path, "SELECT count(*) FROM alarm_event WHERE " + where);
    };
    ASSERT_EQ(count("kind = 'acknowledged'"), std::to_string(AlarmLog::kKeptAcknowledgements));
    {
        HistoryTransaction t(file.db);
        // Each round raises, acknowledges and clears the same alarm id. The clear lets the next
        // round's raise be a new raise that can be acknowledged again. The extra acknowledgement
        // in each round must throw and must not add a row.
        for (int i = 0; i < 3; ++i) {
            AlarmEvent raised = alarm_event(AlarmEvent::Kind::Raised, "0418101001");
            file.alarms.record(raised, 200 + i);
            file.alarms.acknowledge(1, "0418101001", "li", "time " + std::to_string(i), 200 + i);
            EXPECT_THROW(file.alarms.acknowledge(1, "0418101001", "wang", "", 200 + i), AlreadyAcknowledged);
            AlarmEvent cleared = alarm_event(AlarmEvent::Kind::Cleared, "0418101001");
            file.alarms.record(cleared, 200 + i);
        }
        t.commit();
    }
    EXPECT_EQ(count("kind = 'acknowledged'"), std::to_string(AlarmLog::kKeptAcknowledgements));
    // Gone: the first of device 1 (logged before the others) and two more.
    EXPECT_EQ(count("kind = 'acknowledged' AND data_id = 1"), "3");
    // Three new acknowledgements removed three rows: device 1's first, then device 2's seq 1 and
    // seq 2.
    EXPECT_EQ(count("kind = 'acknowledged' AND data_id = 2 AND seq <= 2"), "0") << "the oldest go first";
    EXPECT_EQ(count("kind = 'acknowledged' AND data_id = 2 AND seq = 3"), "1");
    // Raises and clears are retention's to bound, never these.
    EXPECT_EQ(count("kind = 'raised'"), "4");
    EXPECT_EQ(count("kind = 'cleared'"), "3");
}

TEST(HttpAddress, ReadAsTheUserWritesIt)
{
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8083", "127.0.0.1", 8083, true}, {"[::1]:80", "::1", 80, true},
        {"0.0.0.0:8083", "0.0.0.0", 8083, false},    {"192.168.1.20:0", "192.168.1.20", 0, false},
        {"localhost:9", "localhost", 9, true},        {"127.0.0.1", nullptr, 0, false},
        {"127.0.0.1:65536", nullptr, 0, false},       {"::1:80", nullptr, 0, false},
        {"[::1]80", nullptr, 0, false},               {":80", nullptr, 0, false},
        {"127.0.0.1:8o", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.address) {
            EXPECT_THROW(parse_http_address(c.text), std::invalid_argument);
            continue;
        }
        const HttpSettings s = parse_http_address(c.text);
        EXPECT_EQ(s.address, c.address);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(is_loopback(s.address), c.loopback);
    }
}

TEST(HttpToken, ReadFromItsFileOrRefused)
{
    xk83t_history_test::TempFolder folder;
    const std::string path = folder.file("token");
    // Each std::ofstream(path) truncates the file, so every write below replaces the token file's
    // whole content.
    std::ofstream(path) << "  abc123\n";
    // Whitespace around the token is trimmed.
    EXPECT_EQ(http_settings({"127.0.0.1:1", path})->token, "abc123");
    std::ofstream(path) << "\n \n";
    // A file holding only whitespace gives no token and is refused; it is not treated as "no
    // token".
    EXPECT_THROW(http_settings({"127.0.0.1:1", path}), std::invalid_argument);
    std::ofstream(path) << "two words";
    EXPECT_THROW(http_settings({"127.0.0.1:1", path}), std::invalid_argument);
    EXPECT_THROW(http_settings({"127.0.0.1:1", folder.file("missing")}), std::invalid_argument);
    // A token file makes no sense with HTTP off and is refused. "off" with no token file gives an
    // empty optional.
    EXPECT_THROW(http_settings({"off", path}), std::invalid_argument);
    EXPECT_FALSE(http_settings({"off", ""}));
}

TEST(RateLimit, BurstThenSteadyRatePerAddress)
{
    // As the test shows, the first argument is the refill rate per second (10, one token per 100
    // ms) and the second is the burst (5). Each address has its own bucket.
    RateLimiter limiter(10, 5);
    // The base time is an hour past the clock's epoch, and every step after it is an exact offset.
    const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limiter.allow("a", t0)) << i;
    EXPECT_FALSE(limiter.allow("a", t0));
    EXPECT_TRUE(limiter.allow("b", t0));  // another address has its own
    // 50 ms refills only half a token, so the request is still refused.
    EXPECT_FALSE(limiter.allow("a", t0 + std::chrono::milliseconds(50)));
    // 100 ms refills one token, which this request spends and the next one at the same instant
    // cannot get.
    EXPECT_TRUE(limiter.allow("a", t0 + std::chrono::milliseconds(100)));
    EXPECT_FALSE(limiter.allow("a", t0 + std::chrono::milliseconds(100)));
    // A long pause fills the bucket only to the burst.
    const auto later = t0 + std::chrono::seconds(60);
    // 60 s would refill 600 tokens at 10/s, but the bucket holds only 5.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limiter.allow("a", later)) << i;
    EXPECT_FALSE(limiter.allow("a", later));
}

TEST(LiveEvents, ReadersGetWhatCameAfterThem)
{
    LiveState state;
    state.push_event("cycle", "{\"cycle\":1}");
    // last_seq taken after the first push makes "seen" the sequence number of cycle 1.
    // events_after then returns only what follows it.
    const unsigned long seen = state.last_seq();
    state.push_event("alarm", "{}");
    state.push_event("cycle", "{\"cycle\":2}");
    // A wait of 0 ms asks for what is already there, without waiting for more.
    const auto events = state.events_after(seen, std::chrono::milliseconds(0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "alarm");
    EXPECT_EQ(events[1].data, "{\"cycle\":2}");
    // Far behind: what is kept, the newest last.
    for (std::size_t i = 0; i < LiveState::kKeptEvents + 10; ++i)
        state.push_event("cycle", std::to_string(i));
    // Asking from 0 after more than the kept number of pushes gives only the last kKeptEvents,
    // oldest first. The newest is the last of the pushed numbers, kKeptEvents + 9.
    const auto kept = state.events_after(0, std::chrono::milliseconds(0));
    ASSERT_EQ(kept.size(), LiveState::kKeptEvents);
    EXPECT_EQ(kept.back().data, std::to_string(LiveState::kKeptEvents + 9));
    // After close a reader gets nothing, even from 0 and with events still held. A long wait must
    // therefore end with an empty result, not with old events.
    state.close();
    EXPECT_TRUE(state.events_after(0, std::chrono::seconds(5)).empty());
}

}  // namespace
