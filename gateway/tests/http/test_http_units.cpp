// The web server's parts without a socket: the API over a history file made
// here, the address and token rules, the rate bound, the live events queue.

#include <history/energy_report.h>
#include <history/history_recorder.h>
#include <web/http_api.h>
#include <web/http_metrics.h>
#include <web/http_options.h>
#include <web/rate_limiter.h>

#include "../history/history_test_support.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace xk83t_host;

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors << text;
    return value;
}

HttpRequest get(const std::string& path, const std::string& query = {})
{
    return HttpRequest{"GET", path, query, {}, {}};
}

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
    void SetUp() override
    {
        path_ = folder_.file("h.db");
        std::ostringstream log;
        const std::time_t start = local(2024, 3, 4, 0, 0);
        {
            HistoryRecorder recorder(path_, RetentionSettings{}, log, start);
            std::vector<AlarmEvent> none;
            for (int minute = 0; minute < 2 * 24 * 60; ++minute) {
                Json::Value doc(Json::objectValue);
                doc["A路进线-电压"] = 53.0 + 0.01 * minute;
                doc["A01有功电能"] = 1000.0 + minute;
                const std::time_t t = start + 60 * minute + 5;
                recorder.add_document(1, doc, t);
                recorder.commit_cycle(none, t);
            }
        }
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
    HttpApi api_{state_, ApiSettings{}};
};

TEST_F(ApiOverHistory, TrendGivesTheMinutesAskedFor)
{
    const std::time_t from = local(2024, 3, 5, 8, 0);
    const HttpResponse r = api_.handle(get("/api/devices/1/trend", "signal=A%E8%B7%AF%E8%BF%9B%E7%BA%BF-%E7%94%B5%E5%8E%8B&from=" +
                                                                       std::to_string(from) + "&to=2024-03-05+08:09"));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json::Value body = parse(r.body);
    EXPECT_EQ(body["signal"].asString(), "A路进线-电压");
    // The minutes that start from "from" and before "to".
    ASSERT_EQ(body["points"].size(), 9u) << r.body;
    EXPECT_EQ(body["points"][0][0].asInt64(), from);
    EXPECT_NEAR(body["points"][0][1].asDouble(), 53.0 + 0.01 * (24 * 60 + 8 * 60), 1e-4);
    EXPECT_EQ(body["points"][8][0].asInt64(), from + 8 * 60);
    EXPECT_EQ(body["points"][8][4].asUInt(), 1u);
    // A name the file does not know has no points, and is no error.
    EXPECT_EQ(parse(api_.handle(get("/api/devices/1/trend", "signal=nothing&from=" + std::to_string(from))).body)
                  ["points"].size(),
              0u);
}

TEST_F(ApiOverHistory, EnergyAsJsonAndCsvAgreeWithTheLedger)
{
    const HttpResponse json = api_.handle(get("/api/devices/1/energy", "from=2024-03-03&to=2024-03-05"));
    ASSERT_EQ(json.status, 200) << json.body;
    const Json::Value days = parse(json.body)["days"];
    ASSERT_EQ(days.size(), 3u) << json.body;
    EXPECT_EQ(days[0]["day"].asString(), "2024-03-03");
    EXPECT_TRUE(days[0]["energy"].isNull());  // no readings: no figure, never 0
    EXPECT_EQ(days[0]["marks"].asString(), "no readings");
    EXPECT_EQ(days[1]["meter"].asString(), "A01");
    EXPECT_DOUBLE_EQ(days[1]["energy"].asDouble(), 1439);
    EXPECT_EQ(days[1]["marks"].asString(), "");

    const HttpResponse csv = api_.handle(get("/api/devices/1/energy", "from=2024-03-03&to=2024-03-05&format=csv"));
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.content_type, "text/csv; charset=utf-8");
    HistoryFile file(path_);
    std::string expected = std::string(kEnergyCsvHeading) + "\n";
    for (const EnergyDay& d : energy_report(file.energy, parse_local_day("2024-03-03"), parse_local_day("2024-03-05")))
        expected += energy_csv_line(d, std::time(nullptr)) + "\n";
    EXPECT_EQ(csv.body, expected);
    EXPECT_NE(csv.body.find("\n1,A01,2024-03-04,1439,1000,2439,1440,\n"), std::string::npos) << csv.body;
}

TEST(ApiWithoutHistory, SaysSoForWhatNeedsIt)
{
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
    EXPECT_NE(trend.body.find("--history"), std::string::npos);
    const HttpResponse alarms = api.handle(get("/api/alarms"));
    ASSERT_EQ(alarms.status, 200);
    const Json::Value active = parse(alarms.body)["active"];
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["key"].asString(), "3-0418201001");
    EXPECT_EQ(active[0]["text"].asString(), "环境温度过高");
    const HttpResponse document = api.handle(get("/api/devices/3/document"));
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
    with.outbox = OutboxView{7, 3000, std::time(nullptr) - 100};
    const std::string text = metrics_text(with);
    for (const char* line : {"\nxk83t_history_failures_total 2\n", "\nxk83t_history_unsaved_cycles_total 5\n",
                             "\nxk83t_mqtt_outbox_messages 7\n", "\nxk83t_mqtt_outbox_bytes 3000\n",
                             "\n# TYPE xk83t_history_failures_total counter\n",
                             "\n# TYPE xk83t_mqtt_outbox_oldest_age_seconds gauge\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    std::smatch age;
    ASSERT_TRUE(std::regex_search(text, age, std::regex("\nxk83t_mqtt_outbox_oldest_age_seconds ([0-9]+)\n")))
        << text;
    EXPECT_GE(std::stol(age[1]), 100);

    HostView empty_outbox;
    empty_outbox.outbox = OutboxView{};
    EXPECT_NE(metrics_text(empty_outbox).find("\nxk83t_mqtt_outbox_oldest_age_seconds 0\n"), std::string::npos);

    const std::string bare = metrics_text(HostView{});
    EXPECT_EQ(bare.find("xk83t_mqtt_outbox"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("xk83t_history_"), std::string::npos) << bare;
}

TEST(ApiBeyondLoopback, RefusesToAcknowledgeWithoutAToken)
{
    LiveState state;
    HttpApi api(state, ApiSettings{"", true});
    const HttpResponse r = api.handle(HttpRequest{"POST", "/api/alarms/1-5/ack", "", R"({"by":"li"})", ""});
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("--http-token-file"), std::string::npos);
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
    std::ofstream(path) << "  abc123\n";
    EXPECT_EQ(http_settings({"127.0.0.1:1", path})->token, "abc123");
    std::ofstream(path) << "\n \n";
    EXPECT_THROW(http_settings({"127.0.0.1:1", path}), std::invalid_argument);
    std::ofstream(path) << "two words";
    EXPECT_THROW(http_settings({"127.0.0.1:1", path}), std::invalid_argument);
    EXPECT_THROW(http_settings({"127.0.0.1:1", folder.file("missing")}), std::invalid_argument);
    EXPECT_THROW(http_settings({"off", path}), std::invalid_argument);
    EXPECT_FALSE(http_settings({"off", ""}));
}

TEST(RateLimit, BurstThenSteadyRatePerAddress)
{
    RateLimiter limiter(10, 5);
    const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limiter.allow("a", t0)) << i;
    EXPECT_FALSE(limiter.allow("a", t0));
    EXPECT_TRUE(limiter.allow("b", t0));  // another address has its own
    EXPECT_FALSE(limiter.allow("a", t0 + std::chrono::milliseconds(50)));
    EXPECT_TRUE(limiter.allow("a", t0 + std::chrono::milliseconds(100)));
    EXPECT_FALSE(limiter.allow("a", t0 + std::chrono::milliseconds(100)));
    // A long pause fills the bucket only to the burst.
    const auto later = t0 + std::chrono::seconds(60);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limiter.allow("a", later)) << i;
    EXPECT_FALSE(limiter.allow("a", later));
}

TEST(LiveEvents, ReadersGetWhatCameAfterThem)
{
    LiveState state;
    state.push_event("cycle", "{\"cycle\":1}");
    const unsigned long seen = state.last_seq();
    state.push_event("alarm", "{}");
    state.push_event("cycle", "{\"cycle\":2}");
    const auto events = state.events_after(seen, std::chrono::milliseconds(0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "alarm");
    EXPECT_EQ(events[1].data, "{\"cycle\":2}");
    // Far behind: what is kept, the newest last.
    for (std::size_t i = 0; i < LiveState::kKeptEvents + 10; ++i)
        state.push_event("cycle", std::to_string(i));
    const auto kept = state.events_after(0, std::chrono::milliseconds(0));
    ASSERT_EQ(kept.size(), LiveState::kKeptEvents);
    EXPECT_EQ(kept.back().data, std::to_string(LiveState::kKeptEvents + 9));
    state.close();
    EXPECT_TRUE(state.events_after(0, std::chrono::seconds(5)).empty());
}

}  // namespace
