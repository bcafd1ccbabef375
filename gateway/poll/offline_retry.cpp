/*
 * Counts a device's failed cycles in a row. Once the device is set aside, polled schedules its
 * next try by line cycle and by steady-clock time, and due reads that schedule.
 */
#include "offline_retry.h"

#include <algorithm>

namespace xk83t_host {

namespace {

// 2, 4, 8 ... cycles; the time limit ends the growth long before this does.
constexpr unsigned kLongestStepShift = 20;

}  // namespace

bool OfflineRetry::due(unsigned long line_cycle, Clock::time_point now) const
{
    // Due when the device is not set aside, when its cycle step has passed, or when max_wait has
    // passed since the last try.
    return !set_aside() || line_cycle >= next_cycle_ || now >= latest_at_;
}

void OfflineRetry::polled(bool completed, unsigned long line_cycle, Clock::time_point now,
                          std::chrono::milliseconds line_period)
{
    if (completed) {
        failed_in_row_ = 0;
        return;
    }
    ++failed_in_row_;
    if (!set_aside())
        return;
    // Failures past the threshold, plus 1, capped at 20: with a threshold of 3, the 3rd failure
    // gives a step of 2 cycles, the 4th gives 4, and the 5th gives 8.
    const unsigned shift =
        static_cast<unsigned>(std::min<unsigned long>(failed_in_row_ - kSetAsideAfterFailures + 1, kLongestStepShift));
    const unsigned long step = 1UL << shift;
    next_cycle_ = line_cycle + step;
    latest_at_ = now + max_wait_;
    // The expected time is step line periods, capped at max_wait: a 10 s period with a step of 8
    // gives 80 s, cut to 60 s by the default.
    next_at_ = std::min(latest_at_, now + line_period * static_cast<long>(step));
}

std::time_t wall_time_of(OfflineRetry::Clock::time_point at)
{
    const auto from_now = at - OfflineRetry::Clock::now();
    return std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(from_now));
}

}  // namespace xk83t_host
