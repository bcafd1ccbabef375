// The history file between processes: a second gateway on a file another
// one writes does not start, whichever comes first, while the history's
// commands read it; and a file deleted under a running gateway is said,
// and its cycles are not reported as saved.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {


bool wait_for(const std::string& path, const std::string& text, std::chrono::milliseconds limit, int times = 1)
{
    return wait_until([&] { return xk83t_e2e::count_of(read_file(path), text) >= times; }, limit);
}

std::vector<std::string> gateway_on(const Simulator& sim, const std::string& history)
{
    return host_command({"poll", "--tcp", sim.endpoint(), "--interval-ms", "50", "--quiet", "--log", "--history",
                         history});
}

TEST(HistoryOneWriter, SecondGatewayIsRefusedWhileTheHistorysCommandsRead)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string history = dir.file("history.db");
    for (const bool first_killed : {false, true}) {
        SCOPED_TRACE(first_killed ? "after a SIGKILL" : "after a stop");
        const std::string err = dir.file(first_killed ? "a2.err" : "a1.err");
        ChildProcess first(gateway_on(sim, history), dir.file("a.out"), err);
        ASSERT_TRUE(wait_for(err, "41 blocks read", 10s, 2)) << read_file(err);

        const RunResult second = run_program(gateway_on(sim, history), 10s, dir, "b");
        EXPECT_EQ(second.code, 1) << second.err;
        EXPECT_NE(second.err.find("history " + history + " is in use by another gateway (process " +
                                  std::to_string(first.pid()) + " holds " + history + ".lock)"),
                  std::string::npos)
            << second.err;
        EXPECT_EQ(second.err.find("blocks read"), std::string::npos) << "the second gateway polled: " << second.err;

        // Readers share the file with the gateway that writes it.
        for (const std::vector<std::string>& reader :
             {std::vector<std::string>{"alarms", "--history", history, "--active"},
              std::vector<std::string>{"energy", "--history", history},
              std::vector<std::string>{"trend", "--history", history, "--signal", "A01电流"}}) {
            const RunResult read = run_program(history_command(reader), 20s, dir, reader[0]);
            EXPECT_EQ(read.code, 0) << reader[0] << ": " << read.err;
        }
        const int cycles = xk83t_e2e::count_of(read_file(err), "41 blocks read");
        EXPECT_TRUE(wait_for(err, "41 blocks read", 10s, cycles + 1)) << "the first gateway stopped polling";

        if (first_killed)
            first.kill_now();  // the lock goes with the process; its file stays
        else
            EXPECT_EQ(first.stop(10s), 0);
    }
    // The one left is the one that writes now.
    const std::string err = dir.file("c.err");
    ChildProcess next(gateway_on(sim, history), dir.file("c.out"), err);
    EXPECT_TRUE(wait_for(err, "41 blocks read", 10s, 2)) << read_file(err);
    EXPECT_EQ(next.stop(10s), 0);
    EXPECT_EQ(integrity(history), "ok");
}

TEST(HistoryLost, DeletedUnderARunningGatewayIsWarnedAndNotReportedSaved)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string history = dir.file("history.db"), err = dir.file("host.err");
    ChildProcess host(gateway_on(sim, history), dir.file("host.out"), err);
    ASSERT_TRUE(wait_for(err, "41 blocks read", 10s, 2)) << read_file(err);
    ASSERT_EQ(std::remove(history.c_str()), 0);
    const std::string warning = "<4>history " + history + ": was deleted while the host ran; polling goes on";
    ASSERT_TRUE(wait_for(err, warning, 10s)) << read_file(err);
    const int cycles = xk83t_e2e::count_of(read_file(err), "41 blocks read");
    ASSERT_TRUE(wait_for(err, "41 blocks read", 10s, cycles + 2)) << read_file(err);
    EXPECT_EQ(host.stop(10s), 0);

    const std::string log = read_file(err);
    EXPECT_EQ(xk83t_e2e::count_of(log, warning), 1) << log;
    std::smatch device, unsaved;
    ASSERT_TRUE(std::regex_search(
        log, device, std::regex("device 1: ([0-9]+) cycles, ([0-9]+) records published, ([0-9]+) saved, 0 failed")))
        << log;
    ASSERT_TRUE(std::regex_search(log, unsaved,
                                  std::regex("history: ([0-9]+) cycles not saved \\(history .*: was deleted")))
        << log;
    const long published = std::stol(device[2]), saved = std::stol(device[3]), lost = std::stol(unsaved[1]);
    EXPECT_GE(lost, 3) << log;
    // Every published record is either saved or said not to be.
    EXPECT_EQ(saved + lost, published) << log;
}

}  // namespace
