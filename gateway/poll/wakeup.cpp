/*
 * Counts rings under one mutex; each wait ends once the count differs from the value the waiter
 * read earlier, so a ring between that read and the wait is not lost.
 */
#include "wakeup.h"

namespace xk83t_host {

unsigned long Wakeup::rung() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rings_;
}

void Wakeup::ring()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++rings_;
    }
    rang_.notify_all();
}

void Wakeup::wait_until(Clock::time_point until, unsigned long seen)
{
    std::unique_lock<std::mutex> lock(mutex_);
    rang_.wait_until(lock, until, [&] { return rings_ != seen; });
}

void Wakeup::wait(unsigned long seen)
{
    std::unique_lock<std::mutex> lock(mutex_);
    rang_.wait(lock, [&] { return rings_ != seen; });
}

}  // namespace xk83t_host
