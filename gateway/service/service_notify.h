#pragma once

// Telling a service manager (systemd) how the host is doing, through the
// socket it names in NOTIFY_SOCKET: ready once the devices are started,
// reloading while a new configuration is read, stopping, and a watchdog
// keep-alive while polling goes on. Without NOTIFY_SOCKET every call does
// nothing, so the host runs the same from a shell.

#include <chrono>
#include <optional>
#include <string>

namespace xk83t_host {

void notify_ready(const std::string& status);
void notify_reloading();
void notify_stopping();
void notify_status(const std::string& status);

// A watchdog keep-alive when the manager asked for one (WATCHDOG_USEC), at
// most every half of its interval; cheap to call often. Polling thread only.
void notify_alive();
// The interval the manager's watchdog asked for (WATCHDOG_USEC), if any.
std::optional<std::chrono::microseconds> watchdog_interval();

}  // namespace xk83t_host
