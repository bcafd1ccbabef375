// Progress through a slow cycle: nothing for a quick one, and in a log
// (no terminal) plain lines that name the cycle they belong to.

#include <terminal/progress_line.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace xk83t_host;
using namespace std::chrono_literals;

TEST(ProgressLine, ALogSaysWhichCycleASlowBlockBelongsTo)
{
    std::ostringstream log;
    ProgressLine progress(log, false);
    progress.start(7);
    progress.update(1, 41);
    EXPECT_EQ(log.str(), "");  // a quick cycle shows nothing
    std::this_thread::sleep_for(450ms);
    progress.update(12, 41);
    progress.update(13, 41);  // not yet another line
    progress.clear();
    EXPECT_EQ(log.str(), "  cycle 7: block 12 of 41\n");

    // The next cycle starts quiet again; an unknown block count is left out.
    log.str("");
    progress.start(8);
    std::this_thread::sleep_for(450ms);
    progress.update(3, 0);
    EXPECT_EQ(log.str(), "  cycle 8: block 3\n");
}
