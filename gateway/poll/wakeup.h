#pragma once

// A wait for a moment in time that whatever is waited for cuts short: the
// threads of a run (each line waiting for its next cycle, the supervisor,
// the reload thread) wait on one of these, and what they wait for rings it
// once it has happened: a stop or reload signal, a reload's changes, a
// register write, a line that ended. Nothing polls, so an idle gateway
// costs nothing between its cycles. A ring wakes every waiter; each looks
// again at what it waits for, so a ring meant for another costs a look.
//
// A waiter takes rung() before it looks at what it waits for, and gives it
// to the wait: a ring that came after the look ends the wait at once
// rather than being lost.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace xk83t_host {

class Wakeup {
public:
    using Clock = std::chrono::steady_clock;

    // How many rings came so far.
    unsigned long rung() const;
    // Every wait ends. Safe to call under any other lock: this one is taken
    // last and alone.
    void ring();
    // Until `until`, or until a ring after the one `seen` counted.
    void wait_until(Clock::time_point until, unsigned long seen);
    // Until a ring after the one `seen` counted.
    void wait(unsigned long seen);

private:
    mutable std::mutex mutex_;  // guards rings_
    std::condition_variable rang_;
    unsigned long rings_ = 0;
};

}  // namespace xk83t_host
