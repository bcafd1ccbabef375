#include "service_notify.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace xk83t_host {

namespace {

// sd_notify leaves NOTIFY_SOCKET in the environment, so that the
// watchdog and later states reach the manager too.
void send(const std::string& state)
{
    sd_notify(0, state.c_str());
}

std::uint64_t monotonic_usec()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

void notify_ready(const std::string& status)
{
    send("READY=1\nSTATUS=" + status);
}

void notify_reloading()
{
    // The manager waits for READY=1 to end the reload; MONOTONIC_USEC
    // tells it which reload this is.
    send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonic_usec()));
}

void notify_stopping()
{
    send("STOPPING=1");
}

void notify_status(const std::string& status)
{
    send("STATUS=" + status);
}

std::optional<std::chrono::microseconds> watchdog_interval()
{
    static const std::optional<std::chrono::microseconds> interval = []() -> std::optional<std::chrono::microseconds> {
        std::uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
            return std::nullopt;
        return std::chrono::microseconds(usec);
    }();
    return interval;
}

void notify_alive()
{
    static const std::optional<std::chrono::microseconds> interval = watchdog_interval();
    static std::chrono::steady_clock::time_point last{};
    if (!interval)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < *interval / 2)
        return;
    last = now;
    send("WATCHDOG=1");
}

}  // namespace xk83t_host
