/*
 * Gives local time and epoch seconds from an installed clock source, else from the system clock.
 * The source is held atomically, so it can be swapped while others read.
 */
#include "clock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>

namespace xk83t {
namespace {

std::atomic<ClockSource*> source{nullptr};

}  // namespace

ClockSource* set_clock_source(ClockSource* s)
{
    // Gives back the previous source so it can be restored.
    return source.exchange(s);
}

boost::posix_time::ptime local_now()
{
    if (ClockSource* s = source.load())
        return s->local_time();
    return boost::posix_time::second_clock::local_time();
}

std::time_t epoch_now()
{
    if (ClockSource* s = source.load())
        return s->epoch_seconds();
    return std::time(nullptr);
}

}  // namespace xk83t
