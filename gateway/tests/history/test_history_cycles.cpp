// The history over days of simulated cycles: bounded size, per-minute
// statistics equal to a direct computation, energy per day with a counter
// reset and a day without readings, and the alarm lifecycle across a
// restart. Records and documents are replayed, time is simulated.

#include "history_test_support.h"

#include <commands/commands.h>
#include <history/history_recorder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

using namespace xk83t_host;
using namespace xk83t_history_test;

namespace {

// kStart plus whole multiples of kDay are UTC midnights, which the energy tests' day boundaries
// rely on once the fixture has set TZ to UTC.
constexpr std::time_t kDay = 24 * 3600;
// 2024-03-04 00:00:00 UTC, a Monday.
constexpr std::time_t kStart = 1709510400;

// Runs each test with TZ set to UTC, so the dates in the energy output follow from kStart alone.
// TearDown restores the caller's TZ, or unsets it if there was none.
class UtcClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        // The overwrite flag 1 replaces any existing TZ; tzset makes the C library's time
        // conversions use it at once.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // nullopt means TZ was unset, which TearDown keeps apart from a TZ set to an empty value.
    std::optional<std::string> saved_tz_;
};

// A document shaped like the device's: two incoming lines, 96 feeders,
// their members varying a little from cycle to cycle, energy counters
// rising.
Json::Value plant_document(long cycle)
{
    Json::Value doc(Json::objectValue);
    // Every varying member stays in a narrow band. For example, cycle 1 gives sin(0.7) ≈ 0.644, so
    // line A's voltage is about 53.564 and its current 170.644.
    const double wobble = std::sin(static_cast<double>(cycle) * 0.7);
    for (const char* line : {"A路进线-", "B路进线-"}) {
        doc[std::string(line) + "电压"] = 53.5 + 0.1 * wobble;
        doc[std::string(line) + "电流"] = 170.0 + wobble;
        // The incoming lines' counters rise 0.01 per cycle and never go backwards during a replay.
        doc[std::string(line) + "有功电能"] = 250000.0 + 0.01 * static_cast<double>(cycle);
    }
    for (int f = 1; f <= 96; ++f) {
        char name[8];
        // f = 1 to 48 gives A01 to A48 and 49 to 96 gives B01 to B48; for example, f = 50 gives 49
        // % 48 + 1 = 2, so B02. Eight bytes hold the three characters and the terminator.
        std::snprintf(name, sizeof name, "%c%02d", f <= 48 ? 'A' : 'B', (f - 1) % 48 + 1);
        // Only every third feeder (A03, A06, …) carries load, and the minute test follows A03. The
        // rest read zero, and their energy counters stay flat at 900.
        const bool used = f % 3 == 0;
        doc[std::string(name) + "电压"] = used ? 53.4 + 0.01 * wobble : 0.0;
        doc[std::string(name) + "电流"] = used ? 4.0 + 0.1 * wobble : 0.0;
        doc[std::string(name) + "绝缘电阻"] = 380.0;
        doc[std::string(name) + "有功功率"] = used ? 0.2 : 0.0;
        doc[std::string(name) + "有功电能"] = 900.0 + (used ? 0.001 * static_cast<double>(cycle) : 0.0);
        doc[std::string(name) + "电流负载比"] = used ? 25.0 + wobble : 0.0;
        doc[std::string(name) + "开关告警状态"] = "正常";
    }
    doc["环境温度"] = 25.3 + 0.2 * wobble;
    return doc;
}

std::vector<unsigned char> plant_record(long cycle)
{
    // The last position changed is 29 * 83 + 5 = 2412, which is inside the 2585 bytes.
    std::vector<unsigned char> record(2585, 0x11);
    // Values in fixed places, 30 bytes changing per cycle: the simulator's
    // records change in 2 to 67 bytes from one cycle to the next.
    for (int i = 0; i < 30; ++i)
        record[static_cast<std::size_t>(i * 83 + 5)] = static_cast<unsigned char>(cycle + i);
    // Byte 0 holds the cycle modulo 256, so neighbouring cycles give different records, and the
    // retention test can tell the latest one apart.
    record[0] = static_cast<unsigned char>(cycle);
    return record;
}

// Drives a HistoryRecorder as a poll loop would. Each cycle writes one raw record and one document
// for device 1, then a commit with no alarm events at the simulated time. cycle persists across
// run calls, so a second run continues the numbering and the changing values.
struct Replay {
    HistoryRecorder& recorder;
    long cycle = 0;

    void run(std::time_t from, std::time_t to, std::time_t every)
    {
        std::vector<AlarmEvent> none;
        // The end is exclusive: run(kStart, kStart + 2 * kDay, 60) makes 2880 cycles.
        for (std::time_t t = from; t < to; t += every, ++cycle) {
            const auto record = plant_record(cycle);
            recorder.append(1, record.data(), record.size(), t);
            recorder.add_document(1, plant_document(cycle), t);
            recorder.commit_cycle(none, t);
        }
    }
};

long long count(const std::string& path, const std::string& table)
{
    // stoll throws if the query fails and query_text returns "", so a missing table fails the test
    // instead of counting as 0.
    return std::stoll(query_text(path, "SELECT COUNT(*) FROM " + table));
}

TEST_F(UtcClock, RetentionKeepsTheFileBoundedAndTheLatestRecord)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    RetentionSettings short_windows;
    short_windows.records = 6 * 3600;
    short_windows.minutes = kDay;
    short_windows.energy = 2 * kDay;
    std::ostringstream log;
    long long size_after_window = 0;
    {
        // The recorder lives in this block, so its file is closed before the final size is
        // measured.
        HistoryRecorder recorder(path, short_windows, log, kStart);
        Replay replay{recorder};
        replay.run(kStart, kStart + 2 * kDay, 60);
        // Measured once two days have passed, when the six-hour record window and the one-day
        // minute window have both filled. The next two days must then grow the file by less than a
        // tenth.
        size_after_window = file_bytes(path) + file_bytes(path + "-wal");
        replay.run(kStart + 2 * kDay, kStart + 4 * kDay, 60);
        const auto latest = recorder.file()->records.latest(1);
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->record, plant_record(replay.cycle - 1));
        // The measurement test below prints this figure in microseconds, so the bound is 0.2 s for
        // the longest single retention step.
        EXPECT_LT(recorder.longest_retention_step().count(), 200000);
    }
    const long long size_at_end = file_bytes(path) + file_bytes(path + "-wal");
    EXPECT_LT(size_at_end, size_after_window * 11 / 10) << size_after_window << " then " << size_at_end;
    const std::time_t end = kStart + 4 * kDay;
    // The hourly pass leaves at most an hour and a whole record's rows more.
    EXPECT_GE(std::stoll(query_text(path, "SELECT MIN(saved_at) FROM history")),
              end - short_windows.records - 3600 - 120 * 60);
    // The minute column holds minutes since the epoch, hence the multiplication by 60.
    EXPECT_GE(std::stoll(query_text(path, "SELECT MIN(minute) FROM minute_stats")) * 60,
              end - short_windows.minutes - 3600);
    // 98 meters (96 feeders and the two incoming lines) over four simulated days give at most 392
    // rows.
    EXPECT_LE(count(path, "energy_day"), 98 * 4);
    EXPECT_EQ(log.str(), "");
}

TEST_F(UtcClock, MinuteStatisticsEqualADirectComputation)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    // kStart + 600 falls on a minute boundary, so readings every 4 s from here put 15 into that
    // minute (offsets 0 to 56).
    const std::time_t minute = kStart + 600;
    std::vector<double> currents;
    {
        HistoryRecorder recorder(path, {}, log, kStart);
        Replay replay{recorder};
        replay.cycle = 0;
        // This pass only computes the A03 currents expected for the first minute. cycle is then
        // reset, so the replay produces the same documents.
        for (std::time_t t = minute; t < minute + 60; t += 4, ++replay.cycle)
            currents.push_back(plant_document(replay.cycle)["A03电流"].asDouble());
        replay.cycle = 0;
        // The replay runs on into a second minute, so the minute asked for is not the one in
        // progress.
        replay.run(minute, minute + 120, 4);
    }
    double sum = 0, low = currents[0], high = currents[0];
    for (double c : currents) {
        sum += c;
        low = std::min(low, c);
        high = std::max(high, c);
    }
    HistoryFile file(path);
    const auto points = file.minutes.series(1, "A03电流", minute, minute + 60);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].minute_start, minute);
    EXPECT_EQ(points[0].count, currents.size());
    // The mean is compared within 1e-5 and min and max at float precision, so the check still
    // holds if the file keeps them less precisely than a double.
    EXPECT_NEAR(points[0].mean, sum / static_cast<double>(currents.size()), 1e-5);
    EXPECT_FLOAT_EQ(static_cast<float>(points[0].min), static_cast<float>(low));
    EXPECT_FLOAT_EQ(static_cast<float>(points[0].max), static_cast<float>(high));
    // A member never recorded gives an empty series, not an error.
    EXPECT_TRUE(file.minutes.series(1, "no such member", minute, minute + 60).empty());
}

// Devices with different members share one file: each keeps its own
// numbering of names, a nested member is "outer.inner", and a host restarted
// within a minute merges its readings with what the file holds.
TEST_F(UtcClock, MinuteStatisticsKeepDevicesApartAcrossARestart)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    const std::time_t minute = kStart + 1200;
    // The nested member 环境.湿度 always equals b. For device 1, b is its 共有 value, so the two share a
    // mean.
    auto doc = [](const char* first, double a, const char* second, double b) {
        Json::Value d(Json::objectValue);
        d[first] = a;
        d["环境"]["湿度"] = b;
        d[second] = b;
        return d;
    };
    std::vector<AlarmEvent> none;
    // Each time gets a fresh recorder, so the second run opens the file while the minute at
    // `minute` is still in progress and must merge with it.
    for (std::time_t t : {minute, minute + 20}) {  // a restart between the two
        HistoryRecorder recorder(path, {}, log, t);
        recorder.add_document(1, doc("一号独有", 1.0, "共有", 10.0 + static_cast<double>(t - minute)), t);
        recorder.add_document(2, doc("共有", 5.0 + static_cast<double>(t - minute), "二号独有", 7.0), t);
        recorder.commit_cycle(none, t);
    }
    HistoryFile file(path);
    // Expected figures: device 1's 共有 reads 10 then 30 (mean 20), and device 2's reads 5 then 25
    // (mean 15). A member that only the other device has must give no points.
    struct Case {
        unsigned device;
        const char* signal;
        std::size_t points;
        double mean;
        unsigned count;
    } cases[] = {
        {1, "一号独有", 1, 1.0, 2},  {1, "共有", 1, 20.0, 2},    {1, "环境.湿度", 1, 20.0, 2},
        {2, "共有", 1, 15.0, 2},     {2, "二号独有", 1, 7.0, 2}, {2, "一号独有", 0, 0, 0},
        {1, "二号独有", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto points = file.minutes.series(c.device, c.signal, minute, minute + 60);
        ASSERT_EQ(points.size(), c.points) << c.device << " " << c.signal;
        if (c.points) {
            EXPECT_EQ(points[0].count, c.count) << c.device << " " << c.signal;
            EXPECT_NEAR(points[0].mean, c.mean, 1e-5) << c.device << " " << c.signal;
        }
    }
}

// A minute's first readings wait for the cycle's commit when they close the
// minute before: committed every cycle, committed once for several
// documents, or stopped between the turn of the minute and the commit, the
// statistics come out the same.
TEST_F(UtcClock, MinuteStatisticsAreTheSameHoweverTheTurnOfTheMinuteIsCommitted)
{
    const std::time_t first = kStart + 1200;
    // Two readings fall in each minute: values 50 and 51 at +10 and +40, then 52 and 53 at +70 and
    // +100. The reading at +70 is the one that turns the minute.
    const std::time_t times[] = {first + 10, first + 40, first + 70, first + 100};
    auto doc = [](double value) {
        Json::Value d(Json::objectValue);
        d["A路进线-电压"] = value;
        d["环境"]["温度"] = 2 * value;
        return d;
    };
    enum class Commit { EveryDocument, OnceAtTheEnd, StopAfterTheTurn };
    for (Commit commit : {Commit::EveryDocument, Commit::OnceAtTheEnd, Commit::StopAfterTheTurn}) {
        TempFolder folder;
        const std::string path = folder.file("h.db");
        std::ostringstream log;
        std::vector<AlarmEvent> none;
        auto recorder = std::make_unique<HistoryRecorder>(path, RetentionSettings{}, log, first);
        for (std::size_t i = 0; i < std::size(times); ++i) {
            recorder->add_document(1, doc(50.0 + static_cast<double>(i)), times[i]);
            if (commit == Commit::EveryDocument)
                recorder->commit_cycle(none, times[i]);
            // After the third document, the first of the second minute, the recorder is replaced
            // with no commit. The new one is built before the old one is destroyed. The test still
            // expects that reading to be counted.
            if (commit == Commit::StopAfterTheTurn && i == 2)
                recorder = std::make_unique<HistoryRecorder>(path, RetentionSettings{}, log, times[i]);
            else if (commit == Commit::StopAfterTheTurn)
                recorder->commit_cycle(none, times[i]);
        }
        if (commit == Commit::OnceAtTheEnd)
            recorder->commit_cycle(none, times[3]);
        // Destroying the recorder before HistoryFile opens the path ensures everything it holds
        // has been written.
        recorder.reset();

        HistoryFile file(path);
        for (const char* signal : {"A路进线-电压", "环境.温度"}) {
            // Only the line's name starts with the byte 'A'; the temperature member holds twice
            // the value.
            const double scale = signal[0] == 'A' ? 1.0 : 2.0;
            const auto points = file.minutes.series(1, signal, first, first + 120);
            ASSERT_EQ(points.size(), 2u) << static_cast<int>(commit) << " " << signal;
            for (std::size_t m = 0; m < 2; ++m) {
                EXPECT_EQ(points[m].minute_start, first + 60 * static_cast<std::time_t>(m));
                EXPECT_EQ(points[m].count, 2u) << static_cast<int>(commit) << " " << signal << " " << m;
                // For example, m = 1 gives min 52, max 53 and mean 52.5 for the voltage, and 104,
                // 106 and 105 for the temperature.
                EXPECT_NEAR(points[m].min, scale * (50.0 + 2 * m), 1e-4);
                EXPECT_NEAR(points[m].max, scale * (51.0 + 2 * m), 1e-4);
                EXPECT_NEAR(points[m].mean, scale * (50.5 + 2 * m), 1e-4);
            }
        }
    }
}

// A trend up to now, asked in the very second a minute began, holds that
// minute's first readings: the minute in progress is never left out.
TEST_F(UtcClock, ATrendUpToNowHoldsTheMinuteThatBeganThisSecond)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    // 1800 is a multiple of 60, so `now` is a minute's first second and now − 1 is the previous
    // minute's last.
    const std::time_t now = kStart + 1800;  // a minute's first second
    {
        HistoryRecorder recorder(path, {}, log, now - 1);
        Json::Value document(Json::objectValue);
        document["A路进线-电压"] = 57.8;
        recorder.add_document(1, document, now - 1);
        recorder.add_document(1, document, now);
        std::vector<AlarmEvent> none;
        recorder.commit_cycle(none, now);
    }
    HistoryFile file(path);
    // With up_to_now(now) as the upper end, the series must take in the minute starting at `now`.
    // That gives two points: now − 60 and `now`, with one reading each.
    const auto points = file.minutes.series(1, "A路进线-电压", now - 3600, up_to_now(now));
    ASSERT_EQ(points.size(), 2u) << "the minute that began this second is missing";
    EXPECT_EQ(points.back().minute_start, now);
    EXPECT_EQ(points.back().count, 1u);
}

// Calls a command entry point as the command line would and returns what it wrote to std::cout,
// expecting exit code 0. args is taken by value, so the pointers in argv stay valid for the call.
std::string run_command(int (*command)(int, char**), std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::ostringstream captured;
    // std::cout is redirected to a local buffer for the call and put back before the result is
    // checked.
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    const int code = command(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(saved);
    EXPECT_EQ(code, 0) << captured.str();
    return captured.str();
}

TEST_F(UtcClock, EnergyPerDayMarksAResetAndADayWithoutReadings)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    {
        HistoryRecorder recorder(path, {}, log, kStart);
        std::vector<AlarmEvent> none;
        auto reading = [&](std::time_t t, double counter) {
            Json::Value doc(Json::objectValue);
            doc["A01有功电能"] = counter;
            // Line A rises one unit an hour from 1000, so on 2024-03-04 its last reading, at 86100
            // s, is 1023.91666667, giving the day's 23.91666667.
            doc["A路进线-有功电能"] = 1000.0 + static_cast<double>(t - kStart) / 3600.0;
            recorder.add_document(1, doc, t);
            recorder.commit_cycle(none, t);
        };
        // Day 1: rises 24 over the day. Day 2: reset to 0 at noon. Day 3:
        // no readings (the line was down). Day 4: rises 12.
        for (std::time_t t = kStart; t < kStart + kDay; t += 300)
            reading(t, 100.0 + 24.0 * static_cast<double>(t - kStart) / (kDay - 300));
        for (std::time_t t = kStart + kDay; t < kStart + 2 * kDay; t += 300)
            reading(t, t < kStart + kDay + kDay / 2 ? 130.0 : 1.0);
        // The loop starts at day 4, so 2024-03-06 has no reading at all. It still gets a row with
        // 0 readings.
        for (std::time_t t = kStart + 3 * kDay; t < kStart + 4 * kDay; t += 300)
            reading(t, 5.0 + 12.0 * static_cast<double>(t - kStart - 3 * kDay) / (kDay - 300));
    }
    // --to is inclusive: four days, 03-04 to 03-07, come back for A01.
    const std::string csv = run_command(run_energy, {"energy", "--history", path, "--from", "2024-03-04", "--to",
                                                     "2024-03-07", "--csv"});
    std::istringstream lines(csv);
    std::vector<std::string> a01;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("1,A01,", 0) == 0)
            a01.push_back(line);
    ASSERT_EQ(a01.size(), 4u) << csv;
    EXPECT_EQ(a01[0], "1,A01,2024-03-04,24,100,124,288,");
    EXPECT_EQ(a01[1], "1,A01,2024-03-05,,130,1,288,counter went backwards");
    EXPECT_EQ(a01[2], "1,A01,2024-03-06,,,,0,no readings");
    EXPECT_EQ(a01[3], "1,A01,2024-03-07,12,5,17,288,");
    EXPECT_NE(csv.find("1,A路进线,2024-03-04,23.91666667,"), std::string::npos) << csv;

    HistoryFile file(path);
    // The test expects A01's first day to come first, with its 24 units.
    const auto days = file.energy.days("2024-03-04", "2024-03-07");
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days[0].meter, "A01");
    EXPECT_DOUBLE_EQ(*days[0].energy(), 24.0);
}

TEST_F(UtcClock, EnergyMarksHolesWithinADay)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    {
        HistoryRecorder recorder(path, {}, log, kStart);
        std::vector<AlarmEvent> none;
        // One reading a minute for device 2, with 01:00 to 01:59 skipped.
        for (std::time_t t = kStart; t < kStart + kDay; t += 60) {
            if (t >= kStart + 3600 && t < kStart + 7200)
                continue;  // an hour of failed reads
            Json::Value doc(Json::objectValue);
            // The counter is minutes since midnight, so the last reading, at 86340 s, is 1439 and
            // the day's energy is 1439 − 0.
            doc["B07有功电能"] = static_cast<double>(t - kStart) / 60.0;
            recorder.add_document(2, doc, t);
            recorder.commit_cycle(none, t);
        }
    }
    HistoryFile file(path);
    const auto days = file.energy.days("2024-03-04", "2024-03-04");
    ASSERT_EQ(days.size(), 1u);
    // The last reading before the hole is at 3540 s and the next at 7200 s: 3660 = 3600 + 60.
    EXPECT_EQ(days[0].longest_gap, 3600 + 60);
    EXPECT_EQ(days[0].marks(kStart + 2 * kDay), "readings missing");
    EXPECT_DOUBLE_EQ(*days[0].energy(), 1439.0);
}

TEST(AlarmLifecycle, AcknowledgedAlarmRaisedAgainIsUnacknowledgedAndRestartKeepsState)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    // Takes device 1's pending events from the table and passes them to the recorder's commit. It
    // returns them afterwards, which is where their seq numbers are checked.
    auto commit = [&](HistoryRecorder& recorder, AlarmTable& table, std::time_t at) {
        std::vector<AlarmEvent> events = table.take_events(1);
        recorder.commit_cycle(events, at);
        return events;
    };
    {
        HistoryRecorder recorder(path, {}, log, kStart);
        AlarmTable table;
        table.check_bool(1, 2, "A路进线开关告警状态", "sw.a", "1", "告警", true);
        table.check_bool(1, 1, "B路进线防雷器告警状态", "spd.b", "1", "告警", true);
        // Two raises in one cycle get seq 1 and 2, in the order they were checked.
        const auto raised = commit(recorder, table, kStart);
        ASSERT_EQ(raised.size(), 2u);
        EXPECT_EQ(raised[0].seq, 1u);
        EXPECT_EQ(raised[1].seq, 2u);

        // The acknowledgement is written in a transaction of its own, outside commit_cycle, and
        // becomes the third logged event.
        HistoryTransaction ack(recorder.file()->db);
        recorder.file()->alarms.acknowledge(std::nullopt, "sw.a", "Li", "crew sent", kStart + 10);
        ack.commit();
        auto active = recorder.file()->alarms.active(1);
        ASSERT_EQ(active.size(), 2u);
        EXPECT_EQ(active[0].acked_by.value_or(""), "Li");
        EXPECT_EQ(active[0].ack_note, "crew sent");
        EXPECT_FALSE(active[1].acked_by);

        table.check_bool(1, 2, "A路进线开关告警状态", "sw.a", "0", "正常", false);
        commit(recorder, table, kStart + 20);
        // Cleared, then raised again: the new raise gets seq 5, and the earlier acknowledgement no
        // longer shows on the active alarm.
        table.check_bool(1, 2, "A路进线开关告警状态", "sw.a", "1", "告警", true);
        const auto again = commit(recorder, table, kStart + 30);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].seq, 5u);  // raise, raise, ack, clear, raise
        active = recorder.file()->alarms.active(1);
        ASSERT_EQ(active.size(), 2u);
        EXPECT_FALSE(active[0].acked_by);
        EXPECT_FALSE(active[1].acked_by);
    }
    // A restart: the active alarms come back without new events, the one
    // that ended while the host was down clears, numbering goes on.
    HistoryRecorder recorder(path, {}, log, kStart + 100);
    AlarmTable table;
    std::vector<ActiveAlarm> restored;
    for (const StoredActiveAlarm& a : recorder.file()->alarms.active(1))
        restored.push_back(a.as_table_entry());
    // The table gets back what the file holds as active, so a check that finds an alarm still on
    // makes no new event.
    table.restore(1, restored);
    EXPECT_TRUE(table.any_active(1));
    // sw.a is still on and gives nothing. spd.b is now normal and gives one Cleared event,
    // numbered 6 after the five already in the file.
    table.check_bool(1, 2, "A路进线开关告警状态", "sw.a", "1", "告警", true);
    table.check_bool(1, 1, "B路进线防雷器告警状态", "spd.b", "0", "正常", false);
    const auto after = commit(recorder, table, kStart + 110);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, AlarmEvent::Kind::Cleared);
    EXPECT_EQ(after[0].id, "spd.b");
    EXPECT_EQ(after[0].seq, 6u);
    ASSERT_EQ(recorder.file()->alarms.active(1).size(), 1u);
    const auto logged = recorder.file()->alarms.events(0);
    ASSERT_EQ(logged.size(), 6u);
    // Index 2 is the acknowledgement, logged between the two raises and the clear.
    EXPECT_EQ(logged[2].kind, "acknowledged");
    EXPECT_EQ(logged[2].acked_by, "Li");
    EXPECT_EQ(logged[0].name, "A路进线开关告警状态");
    EXPECT_EQ(logged[0].value, "1");
    EXPECT_EQ(logged[0].text, "告警");
    EXPECT_EQ(log.str(), "");
}

TEST(HistoryUnavailable, PollingGoesOnAndHistoryResumes)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    { std::ofstream(path) << std::string(4096, 'x'); }
    std::ostringstream log;
    HistoryRecorder recorder(path, {}, log, kStart);
    EXPECT_FALSE(recorder.file());
    std::vector<AlarmEvent> none;
    const auto record = plant_record(1);
    // Six cycles, at kStart to kStart + 25, run with no file. Each is counted, and the log holds a
    // single line for all of them.
    for (std::time_t t = kStart; t < kStart + 30; t += 5) {
        recorder.append(1, record.data(), record.size(), t);
        recorder.commit_cycle(none, t);
    }
    EXPECT_EQ(log.str(), "history " + path + ": not an SQLite file; polling goes on without history\n");
    EXPECT_EQ(recorder.unsaved_cycles(), 6u) << "every cycle without the file is counted";
    // With the bad file gone, the attempt at kStart + kHistoryRetryEvery creates a fresh database
    // and writes that cycle.
    std::remove(path.c_str());
    recorder.append(1, record.data(), record.size(), kStart + kHistoryRetryEvery);
    recorder.commit_cycle(none, kStart + kHistoryRetryEvery);
    ASSERT_TRUE(recorder.file());
    EXPECT_EQ(recorder.file()->records.rows(1).size(), 1u);
    EXPECT_NE(log.str().find("is written again"), std::string::npos);
    EXPECT_EQ(recorder.unsaved_cycles(), 6u) << "a written cycle is not counted";
}

}  // namespace

namespace {

// The figures for the documentation, at the default windows with a cycle
// every 4 s; run with --gtest_also_run_disabled_tests (about a minute).
TEST_F(UtcClock, DISABLED_MeasureBytesPerDeviceDayAtTheDefaults)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    HistoryRecorder recorder(path, {}, log, kStart);
    Replay replay{recorder};
    // 86400 / 4 = 21600 cycles in the first day.
    replay.run(kStart, kStart + kDay, 4);
    std::cout << "after one day, write-ahead log: " << file_bytes(path + "-wal") << " bytes\n";
    const long long first_day = file_bytes(path) + file_bytes(path + "-wal");
    replay.run(kStart + kDay, kStart + 2 * kDay, 4);
    const long long two_days = file_bytes(path) + file_bytes(path + "-wal");
    std::cout << "cycles per day: " << kDay / 4 << "\nfile after one day: " << first_day
              << " bytes\nfile after two days (a day of records deleted): " << two_days
              << " bytes\nlongest retention batch: " << recorder.longest_retention_step().count() << " us\n";
    std::cout << "of which the write-ahead log: " << file_bytes(path + "-wal") << " bytes\n";
    // SUM(pgsize) from dbstat gives the bytes each table's pages take. If the SQLite build lacks
    // the dbstat table, query_text prints an empty value.
    for (const char* table : {"history", "minute_stats", "energy_day"})
        std::cout << table << ": " << query_text(path, std::string("SELECT COUNT(*) FROM ") + table) << " rows, "
                  << query_text(path, std::string("SELECT SUM(pgsize) FROM dbstat WHERE name = '") + table + "'")
                  << " bytes\n";
}

}  // namespace
