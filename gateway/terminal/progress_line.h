#pragma once

// Progress through a polling cycle on the host's terminal.

#include <chrono>
#include <mutex>
#include <ostream>

namespace xk83t_host {

// "cycle c: block n of m" while a cycle takes long: rewritten in place on a
// terminal, an occasional plain line elsewhere. Updated by one line's
// thread, cleared by whichever thread writes a line next.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    ProgressLine(std::ostream& out, bool terminal);

    void start(int cycle);
    // of: the blocks the cycle is expected to take; 0 when not yet known.
    void update(int block, int of);
    void clear();

private:
    std::mutex mutex_;  // guards everything below and the writes to out_
    std::ostream& out_;
    bool terminal_;
    bool shown_ = false;
    int cycle_ = 0;
    Clock::time_point started_{};
    Clock::time_point last_line_{};
};

}  // namespace xk83t_host
