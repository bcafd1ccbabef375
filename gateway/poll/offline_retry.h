#pragma once

// A device that stopped answering is set aside rather than waited for:
// every try at it costs its line the reply timeout times the tries and the
// quiet time, which its neighbours on the line would otherwise pay in every
// cycle. After kSetAsideAfterFailures failed cycles in a row it is tried
// only every 2nd, 4th, 8th ... cycle of its line, and never more than
// max_wait apart; it is back to every cycle as soon as it answers.

#include <chrono>
#include <ctime>

namespace xk83t_host {

// The failed cycles in a row that set a device aside: the count that
// already makes it offline on the page and over MQTT.
constexpr unsigned long kSetAsideAfterFailures = 3;
constexpr std::chrono::seconds kDefaultOfflineRetryMax{60};

class OfflineRetry {
public:
    using Clock = std::chrono::steady_clock;

    explicit OfflineRetry(std::chrono::milliseconds max_wait = kDefaultOfflineRetryMax) : max_wait_(max_wait) {}

    // Whether the device is polled in this cycle of its line.
    bool due(unsigned long line_cycle, Clock::time_point now) const;
    // After the device was polled in line_cycle. line_period: how long a
    // cycle of its line takes, for the time of the next try.
    void polled(bool completed, unsigned long line_cycle, Clock::time_point now, std::chrono::milliseconds line_period);

    bool set_aside() const { return failed_in_row_ >= kSetAsideAfterFailures; }
    unsigned long failed_in_row() const { return failed_in_row_; }
    // While set aside: the line cycle of the next try, and when that is
    // expected (steady clock; at most max_wait after the last try).
    unsigned long next_try_cycle() const { return next_cycle_; }
    Clock::time_point next_try_at() const { return next_at_; }

private:
    std::chrono::milliseconds max_wait_;
    unsigned long failed_in_row_ = 0;
    unsigned long next_cycle_ = 0;
    Clock::time_point latest_at_{};  // the next try at the latest
    Clock::time_point next_at_{};    // expected
};

// A steady-clock time as Unix seconds, for the page and the log.
std::time_t wall_time_of(OfflineRetry::Clock::time_point at);

}  // namespace xk83t_host
