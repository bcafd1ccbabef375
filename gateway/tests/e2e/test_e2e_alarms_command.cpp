// xk83t-host alarms over a history file the test writes: the log, the
// active alarms, acknowledging one, and the command lines it refuses.

#include "e2e_support.h"

#include <history/history_file.h>

#include <gtest/gtest.h>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

using Kind = xk83t_host::AlarmEvent::Kind;

// 2024-03-05 08:00:00 UTC; the command runs with TZ=UTC0.
constexpr std::time_t kT0 = 1709625600;

// Both devices raise 0418101001; device 1 clears it a minute later and
// reports a value; device 2 also raises 0418201001.
void write_log(const std::string& path)
{
    // The events go into the history file with their own times, so every timestamp the command
    // prints follows from kT0 and the offsets below.
    xk83t_host::HistoryFile file(path);
    struct Logged {
        xk83t_host::AlarmEvent event;
        std::time_t at;
    };
    // The order matters: the command numbers each device's events in the order they were recorded.
    // Device 1 gets #1 for the raise, #2 for the clear and #3 for the report; device 2 gets #1 and
    // #2.
    Logged log[] = {
        {{Kind::Raised, 1, "0418101001", 2, {"A路进线-电压", "57.7999992", "A路进线电压过高"}}, kT0},
        {{Kind::Raised, 2, "0418101001", 2, {"A路进线-电压", "58.2000008", "A路进线电压过高"}}, kT0 + 30},
        {{Kind::Cleared, 1, "0418101001", 2, {"A路进线-电压", "53.5", "A路进线电压恢复"}}, kT0 + 60},
        {{Kind::Report, 1, "0418101002", 0, {"53.5"}}, kT0 + 60},
        {{Kind::Raised, 2, "0418201001", 3, {"温度", "41.2", "温度过高"}}, kT0 + 120},
    };
    for (Logged& l : log)
        file.alarms.record(l.event, l.at);
}

RunResult alarms(const ScratchDir& dir, const std::vector<std::string>& arguments)
{
    // env sets TZ only for the child, so kT0 prints as 08:00:00 whatever zone the test machine is
    // in.
    std::vector<std::string> argv{"/usr/bin/env", "TZ=UTC0", XK83T_HOST_EXE, "alarms"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Each call gives up after 20 s, and its output files in dir use the name "alarms".
    return run_program(argv, 20s, dir, "alarms");
}

TEST(AlarmsCommand, ShowsTheLogAndTheActiveAlarmsAndAcknowledgesOne)
{
    ScratchDir dir;
    const std::string history = dir.file("history.db");
    write_log(history);

    // With no filter, every event is listed in time order. The cleared and report lines carry no
    // level.
    const RunResult log = alarms(dir, {"--history", history});
    ASSERT_EQ(log.code, 0) << log.err;
    EXPECT_EQ(log.out,
              "2024-03-05 08:00:00  device 1  #1  raised  id 0418101001  level 2  A路进线-电压  57.7999992  "
              "A路进线电压过高\n"
              "2024-03-05 08:00:30  device 2  #1  raised  id 0418101001  level 2  A路进线-电压  58.2000008  "
              "A路进线电压过高\n"
              "2024-03-05 08:01:00  device 1  #2  cleared  id 0418101001  A路进线-电压  53.5  A路进线电压恢复\n"
              "2024-03-05 08:01:00  device 1  #3  report  id 0418101002  53.5\n"
              "2024-03-05 08:02:00  device 2  #2  raised  id 0418201001  level 3  温度  41.2  温度过高\n");

    // Device 2's first raise, at 08:00:30, falls before 08:01 and is dropped, which leaves only
    // its 08:02:00 raise.
    const RunResult since = alarms(dir, {"--history", history, "--since", "2024-03-05 08:01", "--device", "2"});
    ASSERT_EQ(since.code, 0) << since.err;
    EXPECT_EQ(since.out, "2024-03-05 08:02:00  device 2  #2  raised  id 0418201001  level 3  温度  41.2  温度过高\n");

    // Device 1 cleared its 0418101001, so only device 2's two raises are still active. Each shows
    // the time and number of the raise that opened it.
    const RunResult active = alarms(dir, {"--history", history, "--active"});
    ASSERT_EQ(active.code, 0) << active.err;
    EXPECT_EQ(active.out,
              "device 2  id 0418101001  level 2  raised 2024-03-05 08:00:30 (#1)  A路进线-电压  58.2000008  "
              "A路进线电压过高  UNACKNOWLEDGED\n"
              "device 2  id 0418201001  level 3  raised 2024-03-05 08:02:00 (#2)  温度  41.2  温度过高  "
              "UNACKNOWLEDGED\n");

    // Only an id is given: device 2 is the only one with 0418201001 active, so that alarm is the
    // one acknowledged.
    const RunResult acked =
        alarms(dir, {"--history", history, "--ack", "0418201001", "--by", "王工", "--note", "fan replaced"});
    ASSERT_EQ(acked.code, 0) << acked.err;
    // rfind(..., 0) == 0 checks that the output starts with the acknowledged alarm. The
    // acknowledgement time is taken from the clock when the command runs, so only the text around
    // it is matched.
    EXPECT_EQ(acked.out.rfind("device 2  id 0418201001  level 3  raised 2024-03-05 08:02:00 (#2)", 0), 0u)
        << acked.out;
    EXPECT_NE(acked.out.find("  acknowledged by 王工 at "), std::string::npos) << acked.out;
    EXPECT_NE(acked.out.find(": fan replaced\n"), std::string::npos) << acked.out;

    const RunResult after = alarms(dir, {"--history", history, "--active", "--device", "2"});
    ASSERT_EQ(after.code, 0) << after.err;
    // The alarm that was not acknowledged keeps its UNACKNOWLEDGED mark.
    EXPECT_NE(after.out.find("0418101001  level 2  raised 2024-03-05 08:00:30 (#1)  A路进线-电压  58.2000008  "
                             "A路进线电压过高  UNACKNOWLEDGED\n"),
              std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("温度过高  acknowledged by 王工 at "), std::string::npos) << after.out;
    // The acknowledgement is itself logged, as device 2's third event, with the name and the note.
    const RunResult logged = alarms(dir, {"--history", history, "--device", "2"});
    EXPECT_NE(logged.out.find("device 2  #3  acknowledged  id 0418201001  温度  by 王工: fan replaced\n"),
              std::string::npos)
        << logged.out;
}

TEST(AlarmsCommand, RefusesWhatItCannotDo)
{
    ScratchDir dir;
    const std::string history = dir.file("history.db");
    write_log(history);
    struct Refusal {
        std::vector<std::string> arguments;
        int code;
        std::string says;
    };
    // In this table, a misused flag or an unparsable date exits 2, and an alarm that cannot be
    // acknowledged or a missing file exits 1. The last entry gives no --history at all.
    const Refusal refusals[] = {
        // Device 1 cleared it; device 2's is still active, so it is the one.
        {{"--history", history, "--ack", "0418109999", "--by", "li"}, 1, "0418109999"},
        {{"--history", history, "--ack", "0418101001", "--device", "1", "--by", "li"}, 1, "0418101001"},
        {{"--history", history, "--ack", "0418101001"}, 2, "--ack needs --by NAME"},
        {{"--history", history, "--by", "li"}, 2, "--by and --note go with --ack"},
        {{"--history", history, "--since", "2024-13-01"}, 2, "2024-13-01"},
        {{"--history", dir.file("none.db")}, 1, "history " + dir.file("none.db") + ": no such file"},
        {{"--active"}, 2, "history"},
    };
    for (const Refusal& r : refusals) {
        const RunResult run = alarms(dir, r.arguments);
        EXPECT_EQ(run.code, r.code) << r.says << ": " << run.err;
        // Each message names what it refused: the id, the flag or the date.
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        // A refused command prints nothing to standard output.
        EXPECT_EQ(run.out, "") << r.says;
    }
    // Nothing refused changed the file.
    xk83t_host::HistoryFile file(history);
    // The five events written by write_log are still the only ones, and no active alarm has an
    // acknowledger.
    EXPECT_EQ(file.alarms.events(0).size(), 5u);
    for (const auto& a : file.alarms.active())
        EXPECT_FALSE(a.acked_by) << a.id;
}

}  // namespace
