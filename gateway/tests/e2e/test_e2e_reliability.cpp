// What a noisy line, a host name, a bad line setting and a history that
// cannot be written do to a run: reads retried before a cycle is lost,
// names resolved or refused by name, and totals that count only what the
// history file holds.

#include "e2e_support.h"

#include <acquisition/record.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBaud = "230400";

int published_cycles(const std::string& out)
{
    const std::regex published(R"(=== cycle \d+  device \d+  41 blocks read, record published)");
    return static_cast<int>(std::distance(std::sregex_iterator(out.begin(), out.end(), published),
                                          std::sregex_iterator()));
}

std::vector<std::string> line_of(const Simulator& sim, bool tcp)
{
    return tcp ? std::vector<std::string>{"--tcp", sim.endpoint()}
               : std::vector<std::string>{"--rtu", sim.endpoint(), "--baud", kBaud};
}

class Retries : public ::testing::TestWithParam<bool> {};

// Faults never hit two requests in a row here, so one retry saves every
// cycle; without it most cycles are lost. Either way every saved record is
// what the simulator served for one cycle.
TEST_P(Retries, OneRetrySavesCyclesANoisyLineWouldLose)
{
    const bool tcp = GetParam();
    for (const char* retries : {"0", "1"}) {
        ScratchDir dir;
        std::vector<std::string> sim_args = tcp ? std::vector<std::string>{"--tcp", "127.0.0.1:0"}
                                                : std::vector<std::string>{"--rtu", "--baud", kBaud};
        sim_args.insert(sim_args.end(), {"--drop-every", "20", "--corrupt-every", "30", "--pattern"});
        Simulator sim(dir, "sim", sim_args);
        std::vector<std::string> host{"poll", "--timeout-ms", "200", "--gap-ms", "2", "--interval-ms", "0",
                                      "--cycles", "6", "--history", dir.file("history.db"), "--quiet",
                                      "--retries", retries};
        const auto line = line_of(sim, tcp);
        host.insert(host.end(), line.begin(), line.end());
        const RunResult run = run_program(host_command(host), 40s, dir, "host");
        sim.stop();
        const int published = published_cycles(run.out);
        if (std::string(retries) == "1")
            EXPECT_EQ(published, 6) << run.out << run.err;
        else
            EXPECT_LT(published, 4) << run.out;

        const auto rows = history_rows(dir.file("history.db"), 1);
        // A retried read follows the failed one at once: without the
        // requests that got no good reply, each cycle is a run of 41 again.
        std::vector<LoggedRequest> answered;
        for (const LoggedRequest& r : sim.log())
            if (r.action == "served")
                answered.push_back(r);
        const auto served = served_cycles(answered);
        ASSERT_EQ(static_cast<int>(rows.size()), published);
        ASSERT_EQ(rows.size(), served.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::vector<unsigned char> registers(rows[i].record.begin() + 4,
                                                       rows[i].record.begin() + offsetof(XK83T_Data_t, update_time));
            EXPECT_TRUE(registers == served[i].registers) << "record " << i + 1 << " with --retries " << retries;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, Retries, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "PseudoTerminal"); });

TEST(HostNames, LocalhostIsResolvedByBothPrograms)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "localhost:0"});
    ASSERT_EQ(sim.endpoint().rfind("localhost:", 0), 0u) << sim.endpoint();
    const RunResult run = run_program(
        host_command({"poll", "--tcp", sim.endpoint(), "--cycles", "1", "--interval-ms", "0", "--quiet"}), 20s, dir,
        "host");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(published_cycles(run.out), 1) << run.out << run.err;
}

TEST(BadLineSettings, AreRefusedNamingTheValue)
{
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"poll", "--tcp", "no-such-host.invalid:1502", "--cycles", "1"}, "no-such-host.invalid"},
        {{"poll", "--tcp", "300.1.2.3:1502", "--cycles", "1"}, "300.1.2.3"},
        {{"poll", "--rtu", "/dev/null", "--quiet-ms", "0", "--cycles", "1"}, "quiet time of 0 ms"},
        {{"poll", "--rtu", "/dev/null", "--quiet-ms", "4", "--cycles", "1"}, "5 ms that ends a frame at 9600"},
        {{"poll", "--rtu", "/dev/null", "--baud", "1200", "--quiet-ms", "20", "--cycles", "1"}, "at 1200 baud"},
        {{"poll", "--rtu", "/dev/null", "--retries", "-1", "--cycles", "1"}, "retries"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const RunResult run = run_program(host_command(c.args), 20s, dir, "host");
        EXPECT_EQ(run.code, 2) << c.says << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    const RunResult sim = run_program({XK83T_SIM_EXE, "--tcp", "no-such-host.invalid:0"}, 10s, dir, "sim");
    EXPECT_NE(sim.code, 0);
    EXPECT_NE(sim.err.find("no-such-host.invalid"), std::string::npos) << sim.err;
}

// "saved" is what the history file holds: nothing when there is no file or
// it cannot be written.
TEST(RunTotals, SavedCountsOnlyWhatTheHistoryHolds)
{
    ScratchDir dir;
    std::ofstream(dir.file("not-sqlite.db")) << "this is not an SQLite file, and it is long enough to be read as one";
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const struct {
        std::vector<std::string> history;
        const char* summary;
    } cases[] = {
        {{}, "device 1: 2 cycles, 2 records published, 0 saved, 0 failed"},
        {{"--history", dir.file("not-sqlite.db")}, "device 1: 2 cycles, 2 records published, 0 saved, 0 failed"},
        {{"--history", dir.file("good.db")}, "device 1: 2 cycles, 2 records published, 2 saved, 0 failed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--cycles", "2", "--interval-ms", "0",
                                      "--quiet"};
        args.insert(args.end(), c.history.begin(), c.history.end());
        const RunResult run = run_program(host_command(args), 20s, dir, "host");
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
    }
}

}  // namespace
