/*
 * Builds the web server's host view and live events from batches of written device cycles.
 * publish_cycles folds each cycle into per-device and per-line caches. view() then joins those
 * caches with the session's current device list, the history file's size and counters, and the
 * outbox source, and hands the result to LiveState; alarm events and a cycle summary follow.
 * publish_start publishes the same view before any cycle, so each present device shows as offline
 * with the alarms the session holds for it.
 */
#include "live_publisher.h"

#include "shared/json_text.h"

#include <set>
#include <sys/stat.h>

namespace xk83t_host {

namespace {

long long file_bytes(const std::string& path)
{
    struct stat info {};
    // A file that cannot be read, such as a log not yet created, counts as 0 bytes.
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The database and the log it has not yet copied back.
long long history_bytes(const std::string& path)
{
    // -1 marks a host with no history path, which HostView reads as no history file.
    return path.empty() ? -1 : file_bytes(path) + file_bytes(path + "-wal");
}

}  // namespace

const char* device_status(unsigned long completed, unsigned long failures_in_a_row)
{
    // A device with no completed cycle is offline even with no failures, which is why a fresh view
    // passes (0, 0).
    if (completed == 0 || failures_in_a_row >= kOfflineAfterFailures)
        return "offline";
    return failures_in_a_row > 0 ? "stale" : "online";
}

std::string alarm_event_json(const AlarmEvent& event, std::time_t at)
{
    Json::Value e(Json::objectValue);
    e["device"] = event.data_id;
    e["kind"] = kind_name(event.kind);
    e["id"] = event.id;
    e["level"] = event.level;
    e["seq"] = Json::UInt64(event.seq);
    e["at"] = Json::Int64(at);
    e["line"] = event.line();
    return json_text(e);
}

LivePublisher::LivePublisher(HostSession& session, LiveState& state, std::string history_path)
    : session_(session), state_(state), history_path_(std::move(history_path))
{
}

void LivePublisher::publish_start()
{
    state_.publish(view());
}

HostView LivePublisher::view()
{
    HostView view;
    view.cycle = cycle_;
    view.history_path = history_path_;
    view.history_bytes = history_bytes(history_path_);
    {
        // The history recorder is read under its own mutex, because the session may replace or
        // drop it; without a recorder the counters stay 0.
        std::lock_guard<std::mutex> lock(session_.history_mutex());
        if (const HistoryRecorder* history = session_.history()) {
            view.history_failures = history->failures();
            view.history_unsaved_cycles = history->unsaved_cycles();
        }
    }
    if (outbox_source_)
        view.outbox = outbox_source_();
    // Which devices there are; what they did came with their cycles.
    std::vector<std::pair<unsigned, std::string>> present;
    {
        std::lock_guard<std::mutex> lock(session_.registry_mutex());
        // Only ids and endpoints are copied under the registry lock, so the lock is held briefly
        // and the cached views are read after it is released.
        for (HostedDevice* device : session_.devices())
            present.emplace_back(device->data_id(), device->config.link.endpoint());
    }
    std::set<std::string> lines;
    for (const auto& [id, endpoint] : present) {
        DeviceView d;
        const auto known = devices_.find(id);
        // A cached view is used only if the device is still on the same endpoint. A device that is
        // new or has moved gets a fresh offline view, so a stale endpoint's state never shows.
        if (known != devices_.end() && known->second.line == endpoint) {
            d = known->second;
        } else {
            d.data_id = id;
            d.line = endpoint;
            d.status = device_status(0, 0);
            d.alarms = session_.alarms().active(id);
        }
        view.devices.push_back(std::move(d));
        const auto stats = lines_.find(endpoint);
        // Several devices can share an endpoint, and each line is listed once, in the order its
        // first device appears. A line with no cycle yet gets empty stats.
        if (lines.insert(endpoint).second)
            view.lines.push_back({endpoint, stats == lines_.end() ? LinkStats{} : stats->second});
    }
    return view;
}

void LivePublisher::publish_cycles(const std::vector<DeviceCycle>& written)
{
    Json::Value summary(Json::objectValue);
    summary["devices"] = Json::Value(Json::arrayValue);
    std::time_t now = std::time(nullptr);
    for (const DeviceCycle& c : written) {
        // The summary's time is that of the last cycle that has a write time, or the current time
        // if none has one.
        now = c.written_at ? c.written_at : now;
        if (c.removed) {
            // A removed device leaves the cache; view() then drops it unless the session still
            // lists it.
            devices_.erase(c.data_id);
            continue;
        }
        cycle_ = std::max(cycle_, c.line_cycle);
        DeviceView& d = devices_[c.data_id];
        d.data_id = c.data_id;
        d.line = c.line;
        d.last_cycle_at = c.written_at;
        // A completed cycle without a document keeps the previous document and its time.
        if (c.outcome.completed) {
            d.last_error.clear();
            if (c.document) {
                d.document = c.document;
                d.reading = c.reading;
                d.document_at = c.written_at;
            }
        } else {
            d.last_error = c.outcome.error;
        }
        d.cycles = c.counters.cycles;
        d.completed = c.counters.completed;
        d.failed = c.counters.failed;
        d.status = device_status(c.counters.completed, c.counters.failed_in_row);
        d.next_try_at = c.counters.next_try_at;
        d.alarms = c.active;
        lines_[c.line] = c.line_stats;

        Json::Value one(Json::objectValue);
        one["data_id"] = c.data_id;
        one["line"] = c.line;
        one["line_cycle"] = Json::UInt64(c.line_cycle);
        one["status"] = d.status;
        summary["devices"].append(one);
    }
    summary["cycle"] = Json::UInt64(cycle_);
    summary["at"] = Json::Int64(now);
    // The view is published before the events, so a reader woken by an event sees a view at least
    // as new as that event.
    state_.publish(view());
    for (const DeviceCycle& c : written)
        for (const AlarmEvent& e : c.events)
            state_.push_event("alarm", alarm_event_json(e, now));
    state_.push_event("cycle", json_text(summary));
}

}  // namespace xk83t_host
