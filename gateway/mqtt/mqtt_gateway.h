#pragma once

// The host's onward path: after every cycle, each device's status, display
// document, changed values and alarm events go to the broker. Documents and
// events pass through the outbox, so that they go out in order, with their
// own times, after an outage or a restart; the retained state (statuses,
// values, active alarms) is sent whole again after every (re)connection.

#include "alarm_table/alarm_table.h"
#include "configuration/mqtt_settings.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_messages.h"
#include "mqtt/mqtt_outbox.h"
#include "poll/poll_loop.h"
#include "shared/cabinet_members.h"
#include "terminal/terminal.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace xk83t_host {

class MqttGateway {
public:
    // history: the history file the outbox shares, empty for none; lines
    // for the log go to terminal, each at its level. Throws
    // std::runtime_error when the client cannot be set up.
    MqttGateway(const MqttSettings& settings, const std::string& history, AlarmTable& alarms, Terminal& terminal);
    // Says goodbye: the gateway's status goes offline.
    ~MqttGateway();
    MqttGateway(const MqttGateway&) = delete;
    MqttGateway& operator=(const MqttGateway&) = delete;

    void after_cycle(const std::vector<DeviceOutcome>& devices);
    CycleListener listener()
    {
        return [this](const std::vector<DeviceOutcome>& devices) { after_cycle(devices); };
    }

    // How full the outbox is; nothing without one, or when it cannot be
    // read. Polling thread.
    std::optional<OutboxFigures> outbox_figures();

    // The command that shows everything this gateway publishes.
    std::string watch_command() const;

private:
    using Deadline = std::chrono::steady_clock::time_point;
    struct DeviceState {
        std::optional<bool> online;
        int failed_in_row = 0;
        PublishedValues values;
        std::string active_alarms;
        // Retained messages not yet handed to the client.
        bool status_due = false;
        bool alarms_due = false;
        bool values_due = false;  // every value, for a new connection
        bool discovered = false;  // on this connection, with this feeder use
        // Which feeders the latest document shows in use; discovery waits
        // for a first document and is sent again when this changes.
        std::optional<FeederUse> feeder_use;
    };

    struct EventMessage {
        std::size_t device;  // index in the cycle's outcomes
        std::time_t at;
        std::string payload;
    };
    using MessageSink = std::function<void(const OutboxEntry&)>;

    // The cycle's statuses and active alarms into the devices' states, its
    // alarm events into events_.
    void take_cycle(const std::vector<DeviceOutcome>& devices, std::time_t now);
    // The device's retained list of active alarms, due when it changed.
    void refresh_active_alarms(unsigned data_id, DeviceState& device);
    // The cycle's alarm events and documents, device by device, each
    // device's document read when it is its turn.
    void cycle_messages(const std::vector<DeviceOutcome>& devices, std::time_t now, const MessageSink& sink);
    // True once the cycle's messages are in the outbox.
    bool store_cycle(const std::vector<DeviceOutcome>& devices, std::time_t now);
    void take_new_connection();
    bool publish_paced(const std::string& topic, std::string_view payload, Deadline until);
    void publish_states();
    void publish_discovery(Deadline until);
    void publish_values(const std::vector<DeviceOutcome>& devices, Deadline until);
    void forward_outbox(Deadline until);
    void take_acknowledgements();
    void note(LogLevel level, const std::string& line);
    void pass_on_client_notes();

    MqttSettings settings_;
    MqttTopics topics_;
    AlarmTable& alarms_;
    Terminal& terminal_;
    std::unique_ptr<MqttOutbox> outbox_;
    std::unique_ptr<MqttClient> client_;
    std::map<unsigned, DeviceState> devices_;
    std::vector<EventMessage> events_;  // this cycle's alarm events
    // Outbox messages handed to the client, by message id, until the
    // broker acknowledges them.
    std::map<int, std::int64_t> in_flight_;
    std::int64_t handed_up_to_ = 0;
    // Where the last cycle's values stopped for a broker that fell behind.
    std::size_t values_cut_at_ = 0;
    bool broker_behind_ = false;
    bool outbox_failed_ = false;
};

}  // namespace xk83t_host
