#pragma once

// The host's main loop: every device polled once per cycle, then shown:
// the display document as a table and the alarm events of the cycle, or,
// with --json, one document per line.

#include "host_session.h"
#include "terminal.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace xk83t_host {

// One device's part of a cycle; its alarm events are events[first_event,
// end_event) of the cycle.
struct PolledDevice {
    HostedDevice* device;
    CycleOutcome outcome;
    std::optional<std::string> document;
    std::size_t first_event, end_event;
};

// Told of every cycle once it is written to the history, on the polling
// thread: it must return at once.
using CycleWatcher =
    std::function<void(int cycle, const std::vector<PolledDevice>& polled, const std::vector<AlarmEvent>& events)>;

struct LoopOptions {
    int cycles = 0;  // 0: until stopped
    std::chrono::milliseconds interval{1000};
    CycleWatcher after_cycle;
};

// before_cycle, when given, runs before each cycle with its number.
void poll_loop(HostSession& session, Terminal& terminal, const LoopOptions& options, const std::atomic<bool>& stop,
               const std::function<void(int cycle)>& before_cycle = {});

// One device's totals, for the end of a run: "saved" counts the records the
// history file holds, not those the plug-in handed over.
void print_summary(HostSession& session, std::ostream& out);

// A bounded run in which some device completed no cycle ends with this.
constexpr int kExitNoCycleCompleted = 3;
// 0, or kExitNoCycleCompleted when options bound the run and some device
// never completed a cycle.
int run_status(HostSession& session, const LoopOptions& options);

}  // namespace xk83t_host
