/*
 * Per-address token buckets. Each bucket is refilled lazily from the time since it was last
 * touched, capped at the burst, and each allowed request spends one token.
 */
#include "rate_limiter.h"

#include <algorithm>

namespace xk83t_host {

namespace {

double refilled(double tokens, RateLimiter::Clock::time_point since, RateLimiter::Clock::time_point now, double rate,
                double burst)
{
    const double seconds = std::chrono::duration<double>(now - since).count();
    // Negative elapsed time adds nothing. Example: 0.5 tokens after 0.02 s at rate 50 gives 1.5,
    // so the request is allowed.
    return std::min(burst, tokens + std::max(0.0, seconds) * rate);
}

}  // namespace

bool RateLimiter::allow(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only when the map is full and a new address arrives: buckets that would already be full are
    // dropped, since they behave as a fresh one would. If none is full, the map grows past
    // kMostAddresses.
    if (buckets_.size() >= kMostAddresses && buckets_.find(address) == buckets_.end())
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = refilled(it->second.tokens, it->second.at, now, rate_, burst_) >= burst_ ? buckets_.erase(it)
                                                                                           : std::next(it);
    auto found = buckets_.find(address);
    if (found == buckets_.end())
        found = buckets_.emplace(address, Bucket{burst_, now}).first;
    Bucket& b = found->second;
    b.tokens = refilled(b.tokens, b.at, now, rate_, burst_);
    b.at = now;
    // Fractional tokens count as none: 0.9 is refused.
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

}  // namespace xk83t_host
