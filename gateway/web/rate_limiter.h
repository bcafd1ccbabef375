#pragma once

// Requests per client address, as token buckets: each address may make
// burst requests at once and rate a second after that.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace xk83t_host {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(double rate_per_second, double burst) : rate_(rate_per_second), burst_(burst) {}

    // Whether this address may make a request now; takes its token when it may.
    bool allow(const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    // Buckets kept at most; beyond it the full ones are forgotten.
    static constexpr std::size_t kMostAddresses = 1024;

    double rate_;
    double burst_;
    std::mutex mutex_;
    std::map<std::string, Bucket> buckets_;
};

}  // namespace xk83t_host
