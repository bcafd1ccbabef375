#pragma once

// What a Modbus line did over its life: requests sent, failures by kind and
// how long each exchange took, for the host's metrics.

#include <array>
#include <chrono>
#include <cstddef>

namespace xk83t_host {

enum class LinkFailure { Timeout, BadFrame, Busy, Exception, LostLine, CannotOpen };

struct LinkFailureName {
    LinkFailure kind;
    const char* name;
};
constexpr LinkFailureName kLinkFailureNames[] = {
    {LinkFailure::Timeout, "timeout"},     {LinkFailure::BadFrame, "bad_frame"},
    {LinkFailure::Busy, "busy"},           {LinkFailure::Exception, "exception"},
    {LinkFailure::LostLine, "lost_line"},  {LinkFailure::CannotOpen, "cannot_open"},
};
constexpr std::size_t kLinkFailureKinds = sizeof kLinkFailureNames / sizeof kLinkFailureNames[0];

// Upper bounds of the latency histogram's buckets, in seconds: a 9600-baud
// block takes about 0.1 s, a timeout a second or more.
constexpr std::array<double, 10> kLatencyBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

struct LinkStats {
    unsigned long requests = 0;
    std::array<unsigned long, kLinkFailureKinds> failures{};
    // Exchanges at or under each bound; the last counts the rest.
    std::array<unsigned long, kLatencyBuckets.size() + 1> latency{};
    double latency_sum = 0;  // seconds

    void count_exchange(std::chrono::steady_clock::duration took);
    void count_failure(LinkFailure kind) { ++failures[static_cast<std::size_t>(kind)]; }
};

inline void LinkStats::count_exchange(std::chrono::steady_clock::duration took)
{
    const double seconds = std::chrono::duration<double>(took).count();
    ++requests;
    latency_sum += seconds;
    std::size_t bucket = 0;
    while (bucket < kLatencyBuckets.size() && seconds > kLatencyBuckets[bucket])
        ++bucket;
    ++latency[bucket];
}

}  // namespace xk83t_host
