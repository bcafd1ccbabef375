#pragma once

// What the host hands to the web server: a view of every device and line as
// of their last cycles, and a short queue of events for the live stream.
// The history writer's thread only swaps a pointer and appends under a
// short lock; a reader never holds the lock while it talks to a client.

#include "alarm_table/alarm_table.h"
#include "line/link_stats.h"
#include "shared/document_reading.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

struct DeviceView {
    unsigned data_id = 0;
    std::string line;    // the endpoint it is polled on
    std::string status;  // online, stale, offline
    std::time_t last_cycle_at = 0;
    std::time_t document_at = 0;
    unsigned long cycles = 0;
    unsigned long completed = 0;
    unsigned long failed = 0;
    std::string last_error;
    // Set aside after failing too often: when it is tried next (Unix time;
    // 0 while it is polled in every cycle).
    std::time_t next_try_at = 0;
    std::vector<ActiveAlarm> alarms;  // active now
    // The 801 text of the latest completed cycle, and its members as the
    // cycle read them; null before the first.
    std::shared_ptr<const std::string> document;
    std::shared_ptr<const DocumentReading> reading;
};

struct LineView {
    std::string endpoint;
    LinkStats stats;
};

// The MQTT outbox as the metrics show it.
struct OutboxView {
    long messages = 0;
    long long bytes = 0;
    std::time_t oldest_at = 0;  // 0: empty
};

struct HostView {
    unsigned long cycle = 0;
    std::vector<DeviceView> devices;
    std::vector<LineView> lines;
    long long history_bytes = -1;  // -1: no history file
    std::string history_path;
    // In this run: failures of the history file, and cycles it did not save.
    unsigned long history_failures = 0;
    unsigned long history_unsaved_cycles = 0;
    std::optional<OutboxView> outbox;  // none without MQTT

    const DeviceView* device(unsigned data_id) const;
};

struct LiveEvent {
    unsigned long seq;
    std::string name;  // cycle, alarm
    std::string data;  // one line of JSON
};

class LiveState {
public:
    static constexpr std::size_t kKeptEvents = 256;

    LiveState();

    void publish(HostView view);
    std::shared_ptr<const HostView> view() const;

    void push_event(const std::string& name, const std::string& data);
    // The events after seq, waiting up to wait for one; empty when none
    // came or the state is closed. A reader further behind than the kept
    // events gets those kept.
    std::vector<LiveEvent> events_after(unsigned long seq, std::chrono::milliseconds wait) const;
    unsigned long last_seq() const;

    // Wakes every reader for good: the server is stopping.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const HostView> view_;
    std::deque<LiveEvent> events_;
    unsigned long seq_ = 0;
    bool closed_ = false;
};

}  // namespace xk83t_host
