#pragma once

// Turns each cycle of a running host into the view and events the web
// server shows. Runs on the polling thread after the cycle is written.

#include "live/live_state.h"
#include "poll/host_session.h"
#include "poll/poll_loop.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace xk83t_host {

// A device whose cycles failed this many times in a row is offline; one
// failed cycle makes it stale (its document is from an earlier cycle).
constexpr unsigned long kOfflineAfterFailures = 3;

// online, stale or offline, from what the device did so far.
const char* device_status(unsigned long completed, unsigned long failures_in_a_row);

// An alarm event as the live stream and the API carry it.
std::string alarm_event_json(const AlarmEvent& event, std::time_t at);

// How full the MQTT outbox is, asked on the polling thread at each cycle.
using OutboxSource = std::function<std::optional<OutboxView>()>;

class LivePublisher {
public:
    LivePublisher(HostSession& session, LiveState& state, std::string history_path);

    void set_outbox_source(OutboxSource source) { outbox_source_ = std::move(source); }

    // The view as the session stands, before any cycle.
    void publish_start();
    void publish_cycle(int cycle, const std::vector<PolledDevice>& polled, const std::vector<AlarmEvent>& events);

private:
    HostView view_of(int cycle, const std::vector<PolledDevice>& polled);

    HostSession& session_;
    LiveState& state_;
    std::string history_path_;
    OutboxSource outbox_source_;
    std::map<unsigned, unsigned long> failures_in_a_row_;
    std::map<unsigned, std::time_t> last_cycle_at_;
    std::map<unsigned, std::time_t> document_at_;
    std::map<unsigned, std::string> last_error_;
    std::map<unsigned, std::shared_ptr<const std::string>> documents_;
};

}  // namespace xk83t_host
