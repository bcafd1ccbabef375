/*
 * Publishes each poll cycle to an MQTT broker. queue_cycle turns device outcomes into outbox
 * messages (alarm events and documents) and into retained state publications (online status,
 * active alarms, changed values). after_cycle stores the messages in the outbox file, trims it,
 * publishes the state, and forwards stored messages with at most kMaxInFlight unacknowledged,
 * removing each one when the client reports it acknowledged. On a new connection all retained
 * state goes out again and forwarding restarts from the oldest stored message. Without a usable
 * outbox, messages are published directly and lost while the broker is away.
 */
#include "mqtt_gateway.h"

#include "mqtt_discovery.h"

#include <json/reader.h>

#include <sstream>

namespace xk83t_host {

namespace {

// Outbox messages handed to the client at a time: the rest wait in the
// file, not in memory.
constexpr int kMaxInFlight = 200;
constexpr int kGoodbyeWaitMs = 2000;

// An explicit outbox setting wins, then the history file, then a default for the client id; with
// outbox empty and history "h.db", the result is "h.db".
std::string outbox_path(const MqttSettings& settings, const std::string& history)
{
    if (!settings.outbox.empty())
        return settings.outbox;
    return history.empty() ? default_outbox_file(settings.client_id) : history;
}

// Returns nothing for text that is not JSON, and also for JSON that is not an object, such as an
// array.
std::optional<Json::Value> parse_object(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
        return std::nullopt;
    return root;
}

}  // namespace

MqttGateway::MqttGateway(const MqttSettings& settings, const std::string& history, AlarmTable& alarms,
                         std::ostream& log)
    : settings_(settings), topics_{settings.prefix}, alarms_(alarms), log_(log)
{
    const std::string path = outbox_path(settings_, history);
    // Failing to open the outbox does not stop the gateway: outbox_ stays null, and every later
    // use checks it.
    try {
        outbox_ = std::make_unique<MqttOutbox>(path);
        const long waiting = outbox_->count();
        if (waiting > 0)
            note(std::to_string(waiting) + " messages wait in the outbox " + path + " from an earlier run");
    } catch (const std::exception& e) {
        note("the outbox " + path + " cannot be used (" + e.what() +
             "); publishing without it: what the broker misses is lost");
    }
    client_ = std::make_unique<MqttClient>(settings_, topics_.gateway_status(settings_.client_id), kOffline);
    pass_on_client_notes();
}

MqttGateway::~MqttGateway()
{
    // After the goodbye, which waits up to kGoodbyeWaitMs, late acknowledgements are collected so
    // that delivered messages leave the outbox before exit.
    client_->goodbye(topics_.gateway_status(settings_.client_id), kOffline, kGoodbyeWaitMs);
    take_acknowledgements();
    pass_on_client_notes();
}

std::string MqttGateway::watch_command() const
{
    return "mosquitto_sub -h " + settings_.broker.host + " -p " + std::to_string(settings_.broker.port) +
           " -v -t '" + settings_.prefix + "/#'";
}

void MqttGateway::note(const std::string& line)
{
    log_ << "mqtt: " << line << std::endl;
}

void MqttGateway::pass_on_client_notes()
{
    for (const std::string& line : client_->take_notes())
        note(line);
}

std::vector<OutboxMessage> MqttGateway::queue_cycle(const std::vector<DeviceOutcome>& devices, std::time_t now,
                                                    std::vector<Publication>& state)
{
    std::vector<OutboxMessage> queued;
    for (const DeviceOutcome& polled : devices) {
        const unsigned id = polled.device->data_id();
        // A device's state is created the first time its id is seen, with online unknown.
        DeviceState& device = devices_[id];

        // A completed cycle sets online at once, but a failure sets it offline only when the link
        // is down or the failures in a row reach offline_after. With offline_after 3 and a
        // connected link, the first two failures leave the status as it was and the third sets it
        // offline.
        std::optional<bool> online = device.online;
        if (polled.outcome.completed) {
            online = true;
            device.failed_in_row = 0;
        } else {
            ++device.failed_in_row;
            if (!polled.device->link->connected() || device.failed_in_row >= settings_.offline_after)
                online = false;
        }
        // Published only on change. When the two differ, `online` always holds a value, because it
        // can be empty only while device.online is empty too.
        if (online != device.online) {
            device.online = online;
            state.push_back({topics_.device_status(id), *online ? kOnline : kOffline});
        }

        for (const AlarmEvent& event : polled.events) {
            AlarmEvent numbered = event;
            // Sequence 0 means not yet numbered; the outbox numbers events per device, and without
            // an outbox they stay 0.
            if (numbered.seq == 0 && outbox_)
                numbered.seq = outbox_->next_event_seq(id);
            // An event time of 0 is replaced by the cycle's time.
            const std::time_t at = event.at ? event.at : now;
            queued.push_back({0, at, OutboxMessage::Kind::AlarmEvent, topics_.alarm_events(id),
                              alarm_event_payload(numbered, at)});
        }
        // The payload text is compared as a whole. device.active_alarms starts empty, so the first
        // cycle publishes unless the payload is empty.
        const std::string active = active_alarms_payload(alarms_.active(id));
        if (active != device.active_alarms) {
            device.active_alarms = active;
            state.push_back({topics_.active_alarms(id), active});
        }

        // Documents and value changes come only from completed cycles; values change by more than
        // their dead bands, and not all at once because `all` is false.
        if (polled.outcome.completed && polled.document) {
            queued.push_back({0, now, OutboxMessage::Kind::Document, topics_.document(id), *polled.document});
            if (auto document = parse_object(*polled.document)) {
                for (auto& [name, value] : device.values.changes(*document, settings_.dead_bands, false))
                    state.push_back({topics_.value(id, name), value});
            }
        }
    }
    return queued;
}

std::vector<MqttGateway::Publication> MqttGateway::everything_retained()
{
    // The gateway's own online status comes first, then each device's known status, alarms and
    // values.
    std::vector<Publication> all{{topics_.gateway_status(settings_.client_id), kOnline}};
    for (auto& [id, device] : devices_) {
        // A device whose status is still unknown publishes no status.
        if (device.online)
            all.push_back({topics_.device_status(id), *device.online ? kOnline : kOffline});
        if (!device.active_alarms.empty())
            all.push_back({topics_.active_alarms(id), device.active_alarms});
        for (auto& [name, value] : device.values.everything())
            all.push_back({topics_.value(id, name), value});
    }
    return all;
}

void MqttGateway::take_acknowledgements()
{
    std::vector<std::int64_t> delivered;
    // Ids that are not in flight are skipped: state publications and direct publishes are not
    // tracked, and a new connection clears the table.
    for (const int mid : client_->take_acknowledged()) {
        const auto it = in_flight_.find(mid);
        if (it == in_flight_.end())
            continue;
        delivered.push_back(it->second);
        in_flight_.erase(it);
    }
    // A failed removal is only noted; the messages stay in the file.
    if (!outbox_ || delivered.empty())
        return;
    try {
        outbox_->remove(delivered);
    } catch (const std::exception& e) {
        note(std::string("the outbox: ") + e.what());
    }
}

void MqttGateway::forward_outbox()
{
    if (!outbox_)
        return;
    // Refills until the in-flight table is full, the client disconnects, or no stored message
    // comes after the last one handed up.
    while (client_->connected() && in_flight_.size() < static_cast<std::size_t>(kMaxInFlight)) {
        const auto batch = outbox_->after(handed_up_to_, kMaxInFlight - static_cast<int>(in_flight_.size()));
        if (batch.empty())
            return;
        for (const OutboxMessage& m : batch) {
            // Documents are retained; alarm events are not.
            const bool retain = m.kind == OutboxMessage::Kind::Document;
            const int mid = client_->publish(m.topic, m.payload, settings_.qos, retain);
            // When the client refuses a publish, forwarding stops. handed_up_to_ has not moved
            // past this message, so it is tried again next time.
            if (mid < 0)
                return;
            // At QoS 0 no acknowledgement will come, so the message leaves the outbox once the
            // client has it.
            if (settings_.qos > 0)
                in_flight_[mid] = m.id;
            else
                outbox_->remove({m.id});
            handed_up_to_ = m.id;
        }
    }
}

void MqttGateway::after_cycle(const std::vector<DeviceOutcome>& devices)
{
    // Stores the cycle first, so its messages are kept even when the broker is away.
    const std::time_t now = std::time(nullptr);
    pass_on_client_notes();
    std::vector<Publication> state;
    std::vector<OutboxMessage> queued;
    try {
        queued = queue_cycle(devices, now, state);
        if (outbox_) {
            outbox_->add(queued);
            // The age bound is in seconds: 48 hours gives 172800.
            const OutboxDrops drops = outbox_->trim(
                {settings_.outbox_max_bytes, static_cast<std::time_t>(settings_.outbox_max_hours * 3600)}, now);
            if (drops.any())
                note("the outbox is over its bounds: dropped the " + std::to_string(drops.documents) +
                     " oldest documents and " + std::to_string(drops.events) + " oldest alarm events");
            // Cleared on success, so only the first failure of a series is noted.
            outbox_failed_ = false;
        }
    } catch (const std::exception& e) {
        if (!outbox_failed_)
            note(std::string("the outbox: ") + e.what() + "; publishing only while the broker is there");
        outbox_failed_ = true;
    }

    // While disconnected, stored messages wait and this cycle's state changes are not published;
    // the next connection sends the full retained state instead.
    if (!client_->connected())
        return;
    // The full snapshot already holds this cycle's changes, because queue_cycle has updated
    // devices_.
    if (client_->take_new_connection()) {
        state = everything_retained();
        for (auto& [id, device] : devices_)
            device.discovered = false;
        // Whatever was not acknowledged goes again, oldest first: the order
        // holds even if the library gave up what it had in flight, at the
        // cost of a message that may come twice.
        in_flight_.clear();
        handed_up_to_ = 0;
    }
    // Discovery configurations go out once per device per connection.
    if (settings_.discovery) {
        for (auto& [id, device] : devices_) {
            if (device.discovered)
                continue;
            for (auto& [topic, payload] : discovery_configs(topics_, settings_.client_id, id))
                state.push_back({topic, payload});
            device.discovered = true;
        }
    }
    for (const Publication& p : state)
        client_->publish(p.topic, p.payload, settings_.qos, true);
    // Without a working outbox the cycle's messages go straight to the client, untracked.
    if (!outbox_ || outbox_failed_) {
        for (const OutboxMessage& m : queued)
            client_->publish(m.topic, m.payload, settings_.qos, m.kind == OutboxMessage::Kind::Document);
        return;
    }
    try {
        take_acknowledgements();
        forward_outbox();
    } catch (const std::exception& e) {
        note(std::string("the outbox: ") + e.what());
    }
    // Passes on what the client noted while publishing.
    pass_on_client_notes();
}

}  // namespace xk83t_host
