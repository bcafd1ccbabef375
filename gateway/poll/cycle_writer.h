#pragma once

// The one writer of the history: the lines' threads hand it each device's
// cycle as it completes; it writes what is waiting in one transaction (the
// records, the minutes they close, the alarm events, and what the store
// adds, the MQTT outbox), then shows each cycle and hands them to the
// watchers, in the order the cycles were handed in. Shown once written:
// nothing is shown or published that the history does not hold.

#include "poll/poll_loop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace xk83t_host {

class CycleWriter {
public:
    // At most this many cycles wait; a line that hands in more waits (a
    // cycle holds its document, about 31 KiB).
    static constexpr std::size_t kMaxWaiting = 64;
    // At most this many go into one transaction.
    static constexpr std::size_t kMaxBatch = 32;
    // Cycles handed in within this long of the first one waiting go into
    // one transaction and one round of the watchers: on a fast line
    // (Modbus TCP) a gateway's devices complete their cycles milliseconds
    // apart, and one commit and one publishing round for all of them cost
    // far less than one each. A cycle is shown and handed on at most this
    // much later; a stop cuts the wait short.
    static constexpr std::chrono::milliseconds kGatherFor{20};

    CycleWriter(HostSession& session, Terminal& terminal, const LoopOptions& options,
                std::chrono::milliseconds gather_for = kGatherFor);
    // Writes what is still waiting, then ends its thread.
    ~CycleWriter();
    CycleWriter(const CycleWriter&) = delete;
    CycleWriter& operator=(const CycleWriter&) = delete;

    // Waits while kMaxWaiting cycles wait already.
    void hand_in(DeviceCycle cycle);
    // Waits until every cycle handed in so far is written, shown and
    // handed on.
    void wait_until_done();

private:
    void run();
    void write(std::vector<DeviceCycle>& batch);

    HostSession& session_;
    Terminal& terminal_;
    const LoopOptions& options_;
    const std::chrono::milliseconds gather_for_;
    std::mutex mutex_;  // guards waiting_, the counts and closing_
    std::condition_variable changed_;
    std::deque<DeviceCycle> waiting_;
    unsigned long handed_in_ = 0, done_ = 0;  // cycles so far
    bool closing_ = false;
    std::thread thread_;
};

// For tests of what a kill leaves behind: with XK83T_TEST_KILL_AFTER_COMMIT
// set to N in the environment, the host kills itself (SIGKILL) right after
// the history's Nth commit of cycles, before anything else is done with
// them. Not for use in service.
constexpr const char* kKillAfterCommitVariable = "XK83T_TEST_KILL_AFTER_COMMIT";

}  // namespace xk83t_host
