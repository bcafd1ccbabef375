// The live stream (/events) and the API against the history and the line:
// a cycle is shown only once the history has it, a stream resumed with
// Last-Event-ID misses nothing, and a device whose cycles fail is stale,
// then offline, then online again.

#include "http_client.h"
#include "web_host.h"

#include "../history/history_test_support.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sstream>

using namespace xk83t_http_test;
using namespace std::chrono_literals;

namespace {


struct StreamEvent {
    unsigned long id = 0;  // 0: none given
    std::string name;
    std::string data;
};

// The complete events in what a stream received so far.
std::vector<StreamEvent> events_of(const std::string& received)
{
    std::vector<StreamEvent> events;
    const auto body = received.find("\r\n\r\n");
    if (body == std::string::npos)
        return events;
    std::size_t at = body + 4;
    for (auto end = received.find("\n\n", at); end != std::string::npos; end = received.find("\n\n", at)) {
        StreamEvent e;
        std::istringstream lines(received.substr(at, end - at));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("id: ", 0) == 0)
                e.id = std::stoul(line.substr(4));
            else if (line.rfind("event: ", 0) == 0)
                e.name = line.substr(7);
            else if (line.rfind("data: ", 0) == 0)
                e.data = line.substr(6);
        }
        if (!e.name.empty())
            events.push_back(e);
        at = end + 2;
    }
    return events;
}

// The stream's cycle events, as the page reads them.
std::vector<Json::Value> cycles_of(const std::string& received)
{
    std::vector<Json::Value> cycles;
    for (const StreamEvent& e : events_of(received))
        if (e.name == "cycle")
            cycles.push_back(xk83t_e2e::parse_json(e.data));
    return cycles;
}

class EventStream {
public:
    explicit EventStream(int port, const std::string& last_event_id = {}) : connection_(port)
    {
        connection_.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                         (last_event_id.empty() ? "" : "Last-Event-ID: " + last_event_id + "\r\n") + "\r\n");
    }
    // Waits until the stream has carried a cycle event that holds.
    bool wait_for_cycle(const std::function<bool(const Json::Value&)>& cycle, std::chrono::milliseconds limit)
    {
        return connection_.read_until(
            [&](const std::string& received) {
                for (const Json::Value& c : cycles_of(received))
                    if (cycle(c))
                        return true;
                return false;
            },
            limit);
    }
    const std::string& received() const { return connection_.received(); }

private:
    RawConnection connection_;
};

long records_in(sqlite3* db)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM history WHERE data_id = 1", -1, &s, nullptr);
    const long n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
}

// A writer of the test's own holds the history file's write lock, so the
// host's commit of the next cycle waits for it (up to its 5 s busy
// timeout). While it waits, neither the stream nor the API may show that
// cycle: a document shown is in the file.
TEST(HttpShown, OnlyWhatTheHistoryHasCommitted)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir);
    ASSERT_TRUE(host.wait_for_cycles(2, 20s)) << host.output();
    EventStream stream(host.port());

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(host.history().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
    const long committed = records_in(writer);
    // The cycle after the last one committed shows up, or 1.5 s pass with
    // the host waiting on the lock (its cycles take 300 ms and tens of ms).
    const bool shown_early = stream.wait_for_cycle(
        [&](const Json::Value& c) { return c["cycle"].asLargestInt() > committed; }, 1500ms);
    const unsigned long completed = host.cycles();
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_FALSE(shown_early) << "the stream showed a cycle the history had not committed (it holds " << committed
                              << " records):\n"
                              << stream.received();
    EXPECT_LE(completed, static_cast<unsigned long>(committed))
        << "/api/devices showed a cycle the history had not committed";

    // Once the lock is gone the cycle is written, then shown.
    ASSERT_TRUE(stream.wait_for_cycle([&](const Json::Value& c) { return c["cycle"].asLargestInt() > committed; },
                                      10s));
    EXPECT_GT(std::stol(xk83t_history_test::query_text(host.history(),
                                                       "SELECT count(*) FROM history WHERE data_id = 1")),
              committed) << host.output();
}

// A page that lost its stream and comes back with the id of the last event
// it saw is given every event after it, in order, then the new ones.
TEST(HttpStream, ResumedWithLastEventIdMissesNothing)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir);
    unsigned long last_seen = 0;
    {
        EventStream first(host.port());
        ASSERT_TRUE(first.wait_for_cycle([](const Json::Value&) { return true; }, 20s));
        last_seen = events_of(first.received()).back().id;
    }
    ASSERT_GT(last_seen, 0u);
    // Three more events go by while no stream is open.
    const unsigned long upto = last_seen + 3;
    {
        EventStream meanwhile(host.port());
        ASSERT_TRUE(meanwhile.wait_for_cycle(
            [&](const Json::Value&) { return events_of(meanwhile.received()).back().id >= upto; }, 10s));
    }
    EventStream resumed(host.port(), std::to_string(last_seen));
    ASSERT_TRUE(resumed.wait_for_cycle(
        [&](const Json::Value&) { return events_of(resumed.received()).back().id >= upto; }, 10s));
    std::vector<unsigned long> ids;
    for (const StreamEvent& e : events_of(resumed.received()))
        if (e.name != "hello")
            ids.push_back(e.id);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), last_seen + 1) << "the resumed stream did not start after event " << last_seen;
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], ids[i - 1] + 1) << "an event is missing after " << ids[i - 1];

    // An id the host never gave (a stream from before its restart) starts
    // at the newest event, as a fresh stream does.
    EventStream unknown(host.port(), "999999");
    ASSERT_TRUE(unknown.wait_for_cycle([](const Json::Value&) { return true; }, 10s));
    const auto fresh = events_of(unknown.received());
    EXPECT_EQ(fresh.front().name, "hello");
    EXPECT_GT(fresh.back().id, ids.back() - 1) << "a resumed stream from an unknown id starts at the newest";
    EXPECT_LE(fresh.size(), 3u) << unknown.received();
}

// The simulator answers two cycles, is silent for 4 s, then answers again:
// the device goes stale with its first failed cycle (its document kept),
// offline with the third, and online with the next good one.
TEST(HttpDeviceStatus, StaleThenOfflineThenOnlineOnTheStreamAndTheApi)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir, {"--stall-after", "82", "--stall-ms", "4000"}, {"--timeout-ms", "200", "--retries", "0"});
    // From the first event the host kept: the stall may come before the
    // stream is open.
    EventStream stream(host.port(), "0");
    const auto status_of = [](const Json::Value& c) { return c["devices"][0]["status"].asString(); };
    ASSERT_TRUE(stream.wait_for_cycle([&](const Json::Value& c) { return status_of(c) == "offline"; }, 20s))
        << stream.received();

    const Json::Value offline = xk83t_e2e::parse_json(http_get(host.port(), "/api/devices").body)["devices"][0];
    EXPECT_EQ(offline["status"].asString(), "offline") << offline;
    EXPECT_GE(offline["failed"].asUInt(), 3u) << offline;
    EXPECT_FALSE(offline["last_error"].asString().empty()) << offline;
    EXPECT_LT(offline["document_at"].asInt64(), offline["last_cycle_at"].asInt64()) << offline;
    EXPECT_EQ(offline["completed"].asUInt(), 2u) << offline;
    EXPECT_EQ(http_get(host.port(), "/api/devices/1/document").status, 200) << "the last document is kept";

    ASSERT_TRUE(stream.wait_for_cycle(
        [&](const Json::Value& c) { return status_of(c) == "online" && c["cycle"].asInt() > 3; }, 20s))
        << stream.received();
    std::vector<std::string> statuses;  // one per change
    for (const Json::Value& c : cycles_of(stream.received()))
        if (statuses.empty() || statuses.back() != status_of(c))
            statuses.push_back(status_of(c));
    EXPECT_EQ(statuses, (std::vector<std::string>{"online", "stale", "offline", "online"}));
    int stale = 0;
    for (const Json::Value& c : cycles_of(stream.received()))
        stale += status_of(c) == "stale";
    EXPECT_EQ(stale, 2) << "stale for the first two failed cycles, offline from the third";
}

}  // namespace
