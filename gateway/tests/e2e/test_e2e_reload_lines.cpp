// A reload (SIGHUP) that moves a device to another line, then to another
// unit on it: the device starts afresh where the file now says, between
// two cycles, and the device beside it polls on untouched.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {


// Writes a sibling ".part" file and renames it over `path`, so each reload finds either the
// previous configuration whole or the new one whole.
void write_file(const std::string& path, const std::string& text)
{
    const std::string part = path + ".part";
    std::ofstream(part) << text;
    std::filesystem::rename(part, path);  // the host never reads half a file
}

// Two devices: data_id 4 on `moved_to` at the given unit, and data_id 5 always on `beside` at unit
// 1, so only device 4's entry changes between writes.
std::string config_text(const Simulator& moved_to, int unit, const Simulator& beside)
{
    return R"({"interval_ms": 100, "timeout_ms": 200, "retries": 0, "devices": [)"
           R"({"data_id": 4, "tcp": ")" +
           moved_to.endpoint() + R"(", "unit": )" + std::to_string(unit) + R"(}, {"data_id": 5, "tcp": ")" +
           beside.endpoint() + R"(", "unit": 1}]})";
}

// Counts the simulator's logged requests whose action equals `action`; "served" counts answered
// requests, and "other unit" is passed later for requests to a unit the simulator does not answer.
long served_by(const Simulator& sim, const std::string& action = "served")
{
    long n = 0;
    for (const LoggedRequest& r : sim.log())
        n += r.action == action;
    return n;
}

TEST(ServiceReload, ADeviceMovedToAnotherLineOrUnitStartsAfreshThere)
{
    ScratchDir dir;
    Simulator first(dir, "first", {"--tcp", "127.0.0.1:0", "--frozen"});
    // Unit 5 here lets the later switch to unit 6 reach the same line with a unit it never
    // answers.
    Simulator second(dir, "second", {"--tcp", "127.0.0.1:0", "--frozen", "--unit", "5"});
    Simulator beside(dir, "beside", {"--tcp", "127.0.0.1:0", "--frozen"});
    const std::string config = dir.file("host.json"), err = dir.file("host.err");
    write_file(config, config_text(first, 1, beside));
    ChildProcess host(host_command({"poll", "--config", config, "--log"}), dir.file("host.out"), err);
    const auto log_has = [&](const std::string& text, int times) {
        return wait_until([&] { return xk83t_e2e::count_of(read_file(err), text) >= times; }, 10s);
    };
    ASSERT_TRUE(log_has("device 4  41 blocks read", 2)) << read_file(err);

    // To the second simulator, unit 5.
    write_file(config, config_text(second, 5, beside));
    host.send(SIGHUP);
    ASSERT_TRUE(log_has("device 4: started", 1)) << "device 4 did not start afresh on its new line:\n"
                                                 << read_file(err);
    // Taken after device 4 has restarted, so the later comparison shows the first line got no
    // requests afterwards.
    const long first_served = served_by(first);
    EXPECT_TRUE(wait_until([&] { return served_by(second) >= 2 * 41; }, 10s))
        << "device 4 never polled its new line:\n"
        << read_file(err);
    EXPECT_EQ(served_by(first), first_served) << "the old line was still polled";
    // Each cycle asks 41 blocks, so a count like 82 or 123 means the old line was left at a cycle
    // boundary; 100 would mean it was left mid-cycle.
    EXPECT_EQ(first_served % 41, 0) << "started afresh between two cycles, not within one";
    const std::string moved = read_file(err);
    EXPECT_NE(moved.find("device 4: stopped"), std::string::npos) << moved;
    // The stop must be logged before the new start, so the old and new polling never overlap.
    EXPECT_LT(moved.find("device 4: stopped"), moved.find("device 4: started")) << moved;

    // Unit 6 on the same line: the simulator (unit 5) answers it nothing.
    write_file(config, config_text(second, 6, beside));
    host.send(SIGHUP);
    ASSERT_TRUE(log_has("device 4: started", 2)) << "device 4 did not start afresh with its new unit:\n"
                                                 << read_file(err);
    EXPECT_TRUE(wait_until([&] { return served_by(second, "other unit") >= 2; }, 10s))
        << "device 4 never asked for its new unit:\n"
        << read_file(err);
    EXPECT_EQ(host.stop(10s), 0);

    // Device 5 went on cycle after cycle, every one of them published.
    const std::string log = read_file(err);
    // Matches device 5's cycle lines at level <4> or <7>, capturing the cycle number and the rest
    // of the line.
    const std::regex line("<[47]>cycle ([0-9]+)  device 5  (.*)");
    int expected = 1;
    // Device 5's cycle numbers must run 1, 2, 3 with no gap or reset; `expected` ends one past the
    // last match, so above 5 means at least five cycles.
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++expected) {
        EXPECT_EQ(std::stoi((*it)[1]), expected) << log;
        EXPECT_NE((*it)[2].str().find("record published"), std::string::npos) << (*it)[0];
    }
    EXPECT_GT(expected, 5) << log;
    // "device 5: st" catches both "stopped" and "started".
    EXPECT_EQ(xk83t_e2e::count_of(log, "device 5: st"), 0) << "device 5 was restarted:\n" << log;
}

}  // namespace
