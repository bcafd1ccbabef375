// The host killed with SIGKILL while it polls with a history: the file is
// never damaged and holds every record the host had shown as written.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

std::size_t documents_shown(const std::string& path)
{
    const std::string out = read_file(path);
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

TEST(HistoryCrash, KilledMidCycleLeavesASoundFileWithEveryShownRecord)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string history = dir.file("history.db");
    std::size_t shown_before = 0;
    for (int round = 0; round < 4; ++round) {
        const std::string out = dir.file("host" + std::to_string(round) + ".out");
        ChildProcess host(host_command({"poll", "--tcp", sim.endpoint(), "--interval-ms", "0", "--json", "--quiet",
                                        "--history", history}),
                          out, dir.file("host" + std::to_string(round) + ".err"));
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (documents_shown(out) < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        // Somewhere inside a cycle: a cycle over TCP takes tens of ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
        host.kill_now();
        const std::size_t shown = documents_shown(out);
        ASSERT_GE(shown, 2u) << read_file(dir.file("host" + std::to_string(round) + ".err"));
        EXPECT_EQ(integrity(history), "ok") << "round " << round;
        // Every document shown was written with its cycle before it was shown.
        const auto rows = history_rows(history, 1);
        EXPECT_GE(rows.size(), shown_before + shown) << "round " << round;
        shown_before = rows.size();
    }
}

}  // namespace
