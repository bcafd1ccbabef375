#include "live_publisher.h"

#include "shared/json_text.h"

#include <set>
#include <sys/stat.h>

namespace xk83t_host {

namespace {

long long file_bytes(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The database and the log it has not yet copied back.
long long history_bytes(const std::string& path)
{
    return path.empty() ? -1 : file_bytes(path) + file_bytes(path + "-wal");
}

}  // namespace

const char* device_status(unsigned long completed, unsigned long failures_in_a_row)
{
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
    state_.publish(view_of(0, {}));
}

HostView LivePublisher::view_of(int cycle, const std::vector<PolledDevice>& polled)
{
    const std::time_t now = std::time(nullptr);
    for (const PolledDevice& p : polled) {
        const unsigned id = p.device->data_id();
        last_cycle_at_[id] = now;
        if (p.outcome.completed) {
            failures_in_a_row_[id] = 0;
            last_error_[id].clear();
            if (auto text = p.document()) {
                documents_[id] = std::make_shared<const std::string>(std::move(*text));
                document_at_[id] = now;
            }
        } else {
            ++failures_in_a_row_[id];
            last_error_[id] = p.outcome.error;
        }
    }
    HostView view;
    view.cycle = static_cast<unsigned long>(cycle);
    view.history_path = history_path_;
    view.history_bytes = history_bytes(history_path_);
    if (HistoryRecorder* history = session_.history())
        view.history_cycles_not_written = history->cycles_not_written();
    std::set<const ModbusLink*> lines;
    for (const auto& device : session_.devices()) {
        const unsigned id = device->data_id();
        DeviceView d;
        d.data_id = id;
        d.line = device->config.link.endpoint();
        d.status = device_status(device->completed, failures_in_a_row_[id]);
        d.last_cycle_at = last_cycle_at_[id];
        d.document_at = document_at_[id];
        d.cycles = device->cycles;
        d.completed = device->completed;
        d.failed = device->failed;
        d.last_error = last_error_[id];
        d.alarms = session_.alarms().active(id);
        d.document = documents_[id];
        view.devices.push_back(std::move(d));
        if (device->link && lines.insert(device->link).second)
            view.lines.push_back({device->link->settings().endpoint(), device->link->stats()});
    }
    return view;
}

void LivePublisher::publish_cycle(int cycle, const std::vector<PolledDevice>& polled,
                                  const std::vector<AlarmEvent>& events)
{
    HostView view = view_of(cycle, polled);
    const std::time_t now = std::time(nullptr);
    Json::Value summary(Json::objectValue);
    summary["cycle"] = cycle;
    summary["at"] = Json::Int64(now);
    summary["devices"] = Json::Value(Json::arrayValue);
    for (const DeviceView& d : view.devices) {
        Json::Value one(Json::objectValue);
        one["data_id"] = d.data_id;
        one["status"] = d.status;
        summary["devices"].append(one);
    }
    state_.publish(std::move(view));
    for (const AlarmEvent& e : events)
        state_.push_event("alarm", alarm_event_json(e, now));
    state_.push_event("cycle", json_text(summary));
}

}  // namespace xk83t_host
