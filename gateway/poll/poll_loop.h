#pragma once

// The host's main loop: every line polled by a thread of its own, each
// device's cycle written to the history as it completes, then shown (the
// view, --json, or log lines) and handed to the watchers (the web page,
// MQTT). The calling thread supervises: it applies reloads, keeps the
// service manager's watchdog fed while every line makes progress, and ends
// the run.

#include "poll/device_cycle.h"
#include "poll/host_session.h"
#include "poll/line_changes.h"
#include "poll/wakeup.h"
#include "terminal/terminal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

// After a stop is asked for, each line's cycle in progress may go on this
// long to finish; then it is abandoned before its next exchange and a read
// that failed is not tried again, so the host is gone at most this plus one
// exchange (the reply timeout and the quiet time) after the signal.
constexpr std::chrono::milliseconds kStopGrace{5000};

// A line whose thread has shown no progress (an exchange, a wait, a cycle
// handed on) for this long is stuck: the watchdog is no longer fed, and the
// service manager restarts the host. By default; a service manager's
// watchdog sets it to half its interval (poll), within these bounds.
constexpr std::chrono::seconds kLineStuckAfter{30};
constexpr std::chrono::seconds kLineStuckAfterLeast{1};

// For tests of the watchdog: with XK83T_TEST_HANG_LINE_AFTER set to N in the
// environment, every line's thread stops making progress after its Nth
// cycle (it still ends on a stop). Not for use in service.
constexpr const char* kHangLineAfterVariable = "XK83T_TEST_HANG_LINE_AFTER";

// Told of devices' cycles once they are written to the history, on the
// writer's thread: it must return at once.
using CycleWatcher = std::function<void(const std::vector<DeviceCycle>& written)>;
// Runs inside the history transaction that writes the cycles, with its
// connection (null when there is no history file to write).
using CycleStore = std::function<void(const std::vector<DeviceCycle>& cycles, HistoryDb* history)>;

struct LoopOptions {
    int cycles = 0;  // per line; 0: until stopped
    std::chrono::milliseconds interval{1000};  // from one line cycle's start to the next
    std::chrono::milliseconds stop_grace = kStopGrace;
    // Devices added, removed or retabled by a reload, taken between cycles.
    std::function<std::optional<LineChanges>()> take_changes;
    // Called while every line makes progress: at least every alive_every,
    // and at least four times within line_stuck_after.
    std::function<void()> alive;
    std::chrono::milliseconds alive_every{1000};
    std::chrono::milliseconds line_stuck_after = kLineStuckAfter;
    // Before each cycle of a line, on its thread, once what was handed on
    // before is shown.
    std::function<void(const std::string& line, unsigned long line_cycle)> before_line_cycle;
    CycleStore store;
    std::vector<CycleWatcher> watchers;
};

// Runs until stop is set, or every line has done its cycles. Each thread of
// the run waits on `wakeup`, which whatever sets stop, hands in a register
// write or has a reload's changes waiting must ring (the line threads ring
// it as they end).
void poll_loop(HostSession& session, Terminal& terminal, const LoopOptions& options, const std::atomic<bool>& stop,
               Wakeup& wakeup);

// One device's totals, for the end of a run: "saved" counts the records the
// history file holds, not those the plug-in handed over.
void print_summary(HostSession& session, std::ostream& out);

// A bounded run in which some device completed no cycle ends with this.
constexpr int kExitNoCycleCompleted = 3;
// 0, or kExitNoCycleCompleted when options bound the run and some device
// never completed a cycle.
int run_status(HostSession& session, const LoopOptions& options);

}  // namespace xk83t_host
