#include "mqtt_gateway.h"

#include "mqtt/mqtt_discovery.h"

#include <json/reader.h>

#include <algorithm>
#include <sstream>

namespace xk83t_host {

namespace {

// What the library may hold unacknowledged before the gateway waits for
// the broker: it copies every message, so a hundred devices' first cycle
// (their every value) would otherwise sit in memory at once.
constexpr std::size_t kWindowMessages = 1000;
constexpr std::size_t kWindowBytes = 1024 * 1024;
// Outbox messages read from the file at a time.
constexpr int kOutboxBatch = 16;
// The longest a cycle waits for a broker that falls behind. What does not
// go by then waits: documents and events in the outbox, values for a later
// cycle, which sends their latest.
constexpr std::chrono::milliseconds kPublishBudget{2000};
constexpr int kGoodbyeWaitMs = 2000;

std::string outbox_path(const MqttSettings& settings, const std::string& history)
{
    if (!settings.outbox.empty())
        return settings.outbox;
    return history.empty() ? default_outbox_file(settings.client_id) : history;
}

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
                         Terminal& terminal)
    : settings_(settings), topics_{settings.prefix}, alarms_(alarms), terminal_(terminal)
{
    const std::string path = outbox_path(settings_, history);
    try {
        outbox_ = std::make_unique<MqttOutbox>(path);
        const long waiting = outbox_->count();
        if (waiting > 0)
            note(LogLevel::info, std::to_string(waiting) + " messages wait in the outbox " + path + " from an earlier run");
    } catch (const std::exception& e) {
        note(LogLevel::warning, "the outbox " + path + " cannot be used (" + e.what() +
             "); publishing without it: what the broker misses is lost");
    }
    client_ = std::make_unique<MqttClient>(settings_, topics_.gateway_status(settings_.client_id), kOffline);
    pass_on_client_notes();
}

MqttGateway::~MqttGateway()
{
    client_->goodbye(topics_.gateway_status(settings_.client_id), kOffline, kGoodbyeWaitMs);
    take_acknowledgements();
    pass_on_client_notes();
}

std::string MqttGateway::watch_command() const
{
    return "mosquitto_sub -h " + settings_.broker.host + " -p " + std::to_string(settings_.broker.port) +
           " -v -t '" + settings_.prefix + "/#'";
}

std::optional<OutboxFigures> MqttGateway::outbox_figures()
{
    if (!outbox_)
        return std::nullopt;
    try {
        return outbox_->figures();
    } catch (const std::exception&) {
        return std::nullopt;  // store_cycle says what is wrong with the file
    }
}

void MqttGateway::note(LogLevel level, const std::string& line)
{
    terminal_.log(level) << "mqtt: " << line << std::endl;
}

void MqttGateway::pass_on_client_notes()
{
    for (const MqttClient::Note& n : client_->take_notes())
        note(n.level, n.line);
}

void MqttGateway::take_cycle(const std::vector<DeviceOutcome>& devices, std::time_t now)
{
    events_.clear();
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const DeviceOutcome& polled = devices[index];
        const unsigned id = polled.device->data_id();
        DeviceState& device = devices_[id];

        std::optional<bool> online = device.online;
        if (polled.outcome.completed) {
            online = true;
            device.failed_in_row = 0;
        } else {
            ++device.failed_in_row;
            if (!polled.device->link->connected() || device.failed_in_row >= settings_.offline_after)
                online = false;
        }
        if (online != device.online) {
            device.online = online;
            device.status_due = true;
        }

        for (const AlarmEvent& event : polled.events) {
            AlarmEvent numbered = event;
            if (numbered.seq == 0 && outbox_) {
                try {
                    numbered.seq = outbox_->next_event_seq(id);
                } catch (const std::exception& e) {
                    note(LogLevel::warning, std::string("the outbox cannot number an alarm event: ") + e.what());
                }
            }
            const std::time_t at = event.at ? event.at : now;
            events_.push_back({index, at, alarm_event_payload(numbered, at)});
        }
        refresh_active_alarms(id, device);
    }
    // A device no longer polled (removed by a reload) had its alarms
    // closed: its retained list says so.
    for (auto& [id, device] : devices_) {
        const bool polled = std::any_of(devices.begin(), devices.end(),
                                        [id = id](const DeviceOutcome& d) { return d.device->data_id() == id; });
        if (!polled)
            refresh_active_alarms(id, device);
    }
}

void MqttGateway::refresh_active_alarms(unsigned data_id, DeviceState& device)
{
    const std::string active = active_alarms_payload(alarms_.active(data_id));
    if (active != device.active_alarms) {
        device.active_alarms = active;
        device.alarms_due = true;
    }
}

void MqttGateway::cycle_messages(const std::vector<DeviceOutcome>& devices, std::time_t now,
                                 const MessageSink& sink)
{
    auto event = events_.begin();
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const DeviceOutcome& polled = devices[index];
        const unsigned id = polled.device->data_id();
        for (; event != events_.end() && event->device == index; ++event)
            sink({event->at, OutboxMessage::Kind::AlarmEvent, topics_.alarm_events(id), event->payload});
        if (const auto text = polled.document())
            sink({now, OutboxMessage::Kind::Document, topics_.document(id), *text});
    }
}

bool MqttGateway::store_cycle(const std::vector<DeviceOutcome>& devices, std::time_t now)
{
    try {
        OutboxCycle cycle(*outbox_);
        cycle_messages(devices, now, [&](const OutboxEntry& m) { cycle.add(m); });
        cycle.commit();
        const OutboxDrops drops = outbox_->trim(
            {settings_.outbox_max_bytes, static_cast<std::time_t>(settings_.outbox_max_hours * 3600)}, now);
        if (drops.any())
            note(LogLevel::warning, "the outbox is over its bounds: dropped the " + std::to_string(drops.documents) +
                 " oldest documents and " + std::to_string(drops.events) + " oldest alarm events");
        outbox_failed_ = false;
        return true;
    } catch (const std::exception& e) {
        if (!outbox_failed_)
            note(LogLevel::warning, std::string("the outbox: ") + e.what() + "; publishing only while the broker is there");
        outbox_failed_ = true;
        return false;
    }
}

void MqttGateway::take_new_connection()
{
    for (auto& [id, device] : devices_) {
        device.status_due = device.online.has_value();
        device.alarms_due = !device.active_alarms.empty();
        device.values_due = true;
        device.discovered = false;
    }
    // Whatever was not acknowledged goes again, oldest first: the order
    // holds even if the library gave up what it had in flight, at the cost
    // of a message that may come twice.
    in_flight_.clear();
    handed_up_to_ = 0;
    client_->publish(topics_.gateway_status(settings_.client_id), kOnline, settings_.qos, true);
}

bool MqttGateway::publish_paced(const std::string& topic, std::string_view payload, Deadline until)
{
    return client_->wait_for_room(kWindowMessages, kWindowBytes, until) &&
           client_->publish(topic, payload, settings_.qos, true) >= 0;
}

void MqttGateway::publish_states()
{
    for (auto& [id, device] : devices_) {
        if (device.status_due && device.online)
            device.status_due = client_->publish(topics_.device_status(id), *device.online ? kOnline : kOffline,
                                                 settings_.qos, true) < 0;
        if (device.alarms_due)
            device.alarms_due =
                client_->publish(topics_.active_alarms(id), device.active_alarms, settings_.qos, true) < 0;
    }
}

void MqttGateway::publish_discovery(Deadline until)
{
    for (auto& [id, device] : devices_) {
        if (device.discovered || !device.feeder_use)
            continue;
        for (auto& [topic, payload] : discovery_configs(topics_, settings_.client_id, id, *device.feeder_use))
            if (!publish_paced(topic, payload, until))
                return;
        device.discovered = true;
    }
}

void MqttGateway::publish_values(const std::vector<DeviceOutcome>& devices, Deadline until)
{
    const std::size_t count = devices.size();
    const std::size_t first = values_cut_at_ < count ? values_cut_at_ : 0;
    values_cut_at_ = 0;
    for (std::size_t turn = 0; turn < count; ++turn) {
        const DeviceOutcome& polled = devices[(first + turn) % count];
        const unsigned id = polled.device->data_id();
        DeviceState& device = devices_[id];
        const auto publish = [&](const std::string& name, const std::string& text) {
            return publish_paced(topics_.value(id, name), text, until);
        };
        bool all_taken = true;
        // One parsed document at a time: a host of many devices never holds
        // a cycle's worth of them.
        std::optional<Json::Value> document;
        if (const auto text = polled.document())
            document = parse_object(*text);
        if (document && settings_.discovery) {
            FeederUse use = feeder_use(*document);
            if (use != device.feeder_use) {
                device.feeder_use = std::move(use);
                device.discovered = false;
            }
        }
        if (document)
            all_taken = device.values.publish_changes(*document, settings_.dead_bands, device.values_due, publish);
        else if (device.values_due)
            all_taken = device.values.publish_everything(publish);
        if (!all_taken) {
            // The broker is behind: the rest go with a later cycle, their
            // latest values then, and that cycle starts here.
            values_cut_at_ = (first + turn) % count;
            if (!broker_behind_)
                note(LogLevel::warning, "the broker falls behind: values wait for a later cycle, which sends their latest; documents "
                     "and alarm events wait in the outbox");
            broker_behind_ = true;
            return;
        }
        device.values_due = false;
    }
    if (broker_behind_)
        note(LogLevel::notice, "the broker keeps up again");
    broker_behind_ = false;
}

void MqttGateway::take_acknowledgements()
{
    std::vector<std::int64_t> delivered;
    for (const int mid : client_->take_acknowledged()) {
        const auto it = in_flight_.find(mid);
        if (it == in_flight_.end())
            continue;
        delivered.push_back(it->second);
        in_flight_.erase(it);
    }
    if (!outbox_ || delivered.empty())
        return;
    try {
        outbox_->remove(delivered);
    } catch (const std::exception& e) {
        note(LogLevel::warning, std::string("the outbox: ") + e.what());
    }
}

void MqttGateway::forward_outbox(Deadline until)
{
    while (client_->connected() && client_->wait_for_room(kWindowMessages, kWindowBytes, until)) {
        const auto batch = outbox_->after(handed_up_to_, kOutboxBatch);
        if (batch.empty())
            return;
        for (const OutboxMessage& m : batch) {
            const bool retain = m.kind == OutboxMessage::Kind::Document;
            const int mid = client_->publish(m.topic, m.payload, settings_.qos, retain);
            if (mid < 0)
                return;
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
    const std::time_t now = std::time(nullptr);
    const Deadline until = std::chrono::steady_clock::now() + kPublishBudget;
    pass_on_client_notes();
    take_cycle(devices, now);
    const bool stored = outbox_ && store_cycle(devices, now);

    if (!client_->connected())
        return;
    if (client_->take_new_connection())
        take_new_connection();
    publish_states();
    if (!stored) {
        // Nowhere to keep them: they go now, waiting for room while the
        // cycle's time lasts and without waiting after that.
        cycle_messages(devices, now, [&](const OutboxEntry& m) {
            client_->wait_for_room(kWindowMessages, kWindowBytes, until);
            client_->publish(m.topic, m.payload, settings_.qos, m.kind == OutboxMessage::Kind::Document);
        });
    } else {
        try {
            take_acknowledgements();
            forward_outbox(until);
        } catch (const std::exception& e) {
            note(LogLevel::warning, std::string("the outbox: ") + e.what());
        }
    }
    publish_values(devices, until);
    // After the values: the cycle's documents tell which feeders are in use.
    if (settings_.discovery)
        publish_discovery(until);
    pass_on_client_notes();
}

}  // namespace xk83t_host
