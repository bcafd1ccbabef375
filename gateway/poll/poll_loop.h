#pragma once

// The host's main loop: every device polled once per cycle, then shown:
// the display document as a table and the alarm events of the cycle, or,
// with --json, one document per line.

#include "poll/host_session.h"
#include "terminal/terminal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

// After a stop is asked for, the cycle in progress may go on this long to
// finish; then it is abandoned before its next exchange, so the host is
// gone at most this plus one exchange (the reply timeout times the tries,
// and the quiet time) after the signal.
constexpr std::chrono::milliseconds kStopGrace{5000};

// A device's 801 text, read from the plug-in at each call. The plug-in keeps
// it until the device's next poll, so a host of many devices holds one
// device's text at a time instead of a cycle's worth. Nothing when the
// cycle gave none.
class DocumentText {
public:
    DocumentText() = default;
    DocumentText(HostSession& session, HostedDevice& device) : session_(&session), device_(&device) {}
    std::optional<std::string> operator()() const
    {
        return session_ ? session_->document(*device_) : std::nullopt;
    }

private:
    HostSession* session_ = nullptr;
    HostedDevice* device_ = nullptr;
};

// What one device's cycle gave, for those that pass it on.
struct DeviceOutcome {
    HostedDevice* device;
    CycleOutcome outcome;
    DocumentText document;                // of a completed cycle
    std::vector<AlarmEvent> events;       // numbered, once the history wrote them
};
using CycleListener = std::function<void(const std::vector<DeviceOutcome>& devices)>;

// One device's part of a cycle; its alarm events are events[first_event,
// end_event) of the cycle.
struct PolledDevice {
    HostedDevice* device;
    CycleOutcome outcome;
    DocumentText document;
    std::size_t first_event, end_event;
};

// Told of every cycle once it is written to the history, on the polling
// thread: it must return at once.
using CycleWatcher =
    std::function<void(int cycle, const std::vector<PolledDevice>& polled, const std::vector<AlarmEvent>& events)>;

struct LoopOptions {
    int cycles = 0;  // 0: until stopped
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds stop_grace = kStopGrace;
    std::function<void()> before_each_cycle;  // changes a reload asked for are made here
    std::function<void()> alive;              // called at least every 50 ms of waiting and every exchange
    std::function<bool()> reload_pending;     // true ends the wait between cycles, for the reload's changes
    CycleWatcher after_cycle;
};

// before_cycle, when given, runs before each cycle with its number;
// after_cycle once the cycle is written to the history.
void poll_loop(HostSession& session, Terminal& terminal, const LoopOptions& options, const std::atomic<bool>& stop,
               const std::function<void(int cycle)>& before_cycle = {}, const CycleListener& after_cycle = {});

// One device's totals, for the end of a run: "saved" counts the records the
// history file holds, not those the plug-in handed over.
void print_summary(HostSession& session, std::ostream& out);

// A bounded run in which some device completed no cycle ends with this.
constexpr int kExitNoCycleCompleted = 3;
// 0, or kExitNoCycleCompleted when options bound the run and some device
// never completed a cycle.
int run_status(HostSession& session, const LoopOptions& options);

}  // namespace xk83t_host
