#pragma once

// The signals that end or reload a running gateway, as flags its loops
// read between exchanges.

#include <atomic>

namespace xk83t_host {

// Set by SIGINT and SIGTERM; loops stop after the exchange in progress.
extern std::atomic<bool> stop_requested;
void install_stop_handlers();
// Set by SIGHUP once install_reload_handler ran: read the configuration
// again.
extern std::atomic<bool> reload_requested;
void install_reload_handler();

}  // namespace xk83t_host
