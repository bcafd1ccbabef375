// The history writer takes the cycles that complete close together in one
// transaction and one round of the watchers (MQTT, the page), and a stop
// never waits for the gathering to end.

#include "e2e_support.h"

#include <poll/cycle_writer.h>
#include <poll/host_session.h>
#include <terminal/terminal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using namespace xk83t_host;
using namespace std::chrono_literals;

namespace {

// A cycle that asks nothing of the history or the terminal: a device that
// left, with no alarms to close.
DeviceCycle left(unsigned data_id)
{
    DeviceCycle cycle;
    cycle.data_id = data_id;
    cycle.removed = true;
    return cycle;
}

long ms_since(std::chrono::steady_clock::time_point then)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - then).count());
}

TEST(CycleWriter, CyclesHandedInWhileItGathersGoInOneBatchAndAStopEndsTheWait)
{
    SessionOptions options;
    options.plugin = XK83T_PLUGIN_PATH;
    std::ostringstream log;
    HostSession session(options, log);
    Terminal terminal(false, false);
    std::mutex mutex;  // guards batches
    std::vector<std::size_t> batches;
    LoopOptions loop;
    loop.watchers.push_back([&](const std::vector<DeviceCycle>& batch) {
        std::lock_guard<std::mutex> lock(mutex);
        batches.push_back(batch.size());
    });

    // A window far longer than the test: the five cycles, 20 ms apart, are
    // gathered, and the stop writes them at once instead of at its end.
    auto writer = std::make_unique<CycleWriter>(session, terminal, loop, 10s);
    for (unsigned id = 1; id <= 5; ++id) {
        writer->hand_in(left(id));
        std::this_thread::sleep_for(20ms);
    }
    const auto stop = std::chrono::steady_clock::now();
    writer.reset();
    EXPECT_LT(ms_since(stop), 5000) << "the stop waited for the gathering to end";
    EXPECT_EQ(batches, std::vector<std::size_t>{5}) << "cycles 20 ms apart went in separate transactions";

    // With the host's own window a lone cycle is not held for company.
    batches.clear();
    {
        CycleWriter writer(session, terminal, loop);
        const auto start = std::chrono::steady_clock::now();
        writer.hand_in(left(1));
        writer.wait_until_done();
        EXPECT_LT(ms_since(start), 2000) << "a lone cycle waited for others";
    }
    EXPECT_EQ(batches, std::vector<std::size_t>{1});
}

}  // namespace
