#pragma once

// The signals that end or reload a running gateway, as flags its loops
// read between exchanges, and a wakeup they ring so that a thread waiting
// for its next cycle or for a reload looks at the flags at once.

#include "poll/wakeup.h"

#include <atomic>

namespace xk83t_host {

// Set by SIGINT and SIGTERM; loops stop after the exchange in progress.
extern std::atomic<bool> stop_requested;
void install_stop_handlers();
// Set by SIGHUP once install_reload_handler ran: read the configuration
// again.
extern std::atomic<bool> reload_requested;
void install_reload_handler();

// Rung after each of these signals, once its flag is set. A handler may
// not touch a condition variable, so it writes a byte to a pipe and a
// thread of its own, started by the first install, rings. The gateway's
// other wakes (reloads' changes, register writes) ring it too: the run's
// threads wait on this one.
Wakeup& signal_wakeup();

}  // namespace xk83t_host
