#pragma once

// Turns the cycles of a running host into the view and events the web
// server shows. Runs on the history writer's thread, after each batch of
// device cycles is written; it reads nothing of the devices or their lines
// (their threads poll on meanwhile): what it shows came with the cycles.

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
constexpr unsigned long kOfflineAfterFailures = kSetAsideAfterFailures;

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
    void publish_cycles(const std::vector<DeviceCycle>& written);

private:
    HostView view();

    HostSession& session_;
    LiveState& state_;
    std::string history_path_;
    OutboxSource outbox_source_;
    // Each device's view as its latest cycle left it, by data id.
    std::map<unsigned, DeviceView> devices_;
    std::map<std::string, LinkStats> lines_;  // by endpoint
    // The gateway's cycle number: the highest line cycle written so far.
    unsigned long cycle_ = 0;
};

}  // namespace xk83t_host
