/*
 * Carries the poller's cycles to the broker, on a publishing thread of its own. On the caller's
 * thread store() puts alarm events and documents into the outbox (or into direct_ when there is no
 * usable outbox) and take() merges each device's latest state into latest_; both hand over under
 * mutex_ and wake changed_. store() must come before take() for the same cycles, since
 * documents_of fills batch_pictures_, which take() reads and clears. run() swaps out what was
 * handed over and publish_round turns it into statuses, outbox forwarding, state or values topics
 * and Home Assistant discovery. Every paced publish shares one deadline per round; what misses it
 * resumes from values_from_ next round.
 */
#include "mqtt_gateway.h"

#include "mqtt/mqtt_discovery.h"

#include <algorithm>
#include <iterator>


namespace xk83t_host {

namespace {

// What the library may hold unacknowledged before the gateway waits for
// the broker: it copies every message, so a hundred devices' first cycle
// (their every value) would otherwise sit in memory at once.
constexpr std::size_t kWindowMessages = 1000;
// A megabyte of unacknowledged payload; whichever of the two bounds fills first holds publishing.
constexpr std::size_t kWindowBytes = 1024 * 1024;
// Outbox messages read from the file at a time.
constexpr int kOutboxBatch = 16;
// The longest a cycle waits for a broker that falls behind. What does not
// go by then waits: documents and events in the outbox, values for a later
// cycle, which sends their latest.
constexpr std::chrono::milliseconds kPublishBudget{2000};
// How long the destructor lets goodbye() wait for what is in flight.
constexpr int kGoodbyeWaitMs = 2000;
// How often the publishing thread looks at the client without news: for
// acknowledgements, a new connection and the outbox after an outage.
constexpr std::chrono::milliseconds kIdleRound{1000};
// Messages kept for a broker that is away when there is no outbox to keep
// them in; beyond that the oldest go.
constexpr std::size_t kMaxDirect = 1000;
// Picture requests waiting for their device's next cycle.
constexpr std::size_t kMaxPictureRequests = 4096;
// Entity form configurations waiting to be removed (at most 406 per
// device); what comes beyond is dropped and comes again, retained, with the
// next connection.
constexpr std::size_t kMaxEntityConfigsToClear = 65536;

// An explicit outbox setting wins; otherwise the outbox shares the history file, and with neither
// it gets default_outbox_file for the client id.
std::string outbox_path(const MqttSettings& settings, const std::string& history)
{
    if (!settings.outbox.empty())
        return settings.outbox;
    return history.empty() ? default_outbox_file(settings.client_id) : history;
}

}  // namespace

// outbox_is_history_ also holds when an explicit outbox path equals the history path: then both
// write the same file through the caller's HistoryDb.
MqttGateway::MqttGateway(const MqttSettings& settings, const std::string& history, Terminal& terminal)
    : settings_(settings), topics_{settings.prefix}, terminal_(terminal), outbox_path_(outbox_path(settings, history)),
      outbox_is_history_(!history.empty() && outbox_path_ == history)
{
    try {
        // Opening may throw; a positive count means messages left from an earlier run will be
        // forwarded on the first connection.
        outbox_ = std::make_unique<MqttOutbox>(outbox_path_);
        const long waiting = outbox_->count();
        if (waiting > 0)
            note(LogLevel::info, std::to_string(waiting) + " messages wait in the outbox " + outbox_path_ + " from an earlier run");
        // A separate writer only for an outbox of its own; a shared file is written through the
        // HistoryDb store() is given.
        if (!outbox_is_history_)
            writer_db_ = std::make_unique<HistoryDb>(outbox_path_);
    } catch (const std::exception& e) {
        // Any failure drops both, so store() publishes directly and nothing survives an outage
        // beyond kMaxDirect.
        outbox_.reset();
        writer_db_.reset();
        note(LogLevel::warning, "the outbox " + outbox_path_ + " cannot be used (" + e.what() +
             "); publishing without it: what the broker misses is lost");
    }
    refresh_figures();
    if (settings_.layout == MqttLayout::Values)
        note(LogLevel::notice, "the values topics (--mqtt-topics values) are kept for this release only; the state "
                               "topics carry the same values (README, \"Publishing over MQTT\")");
    // The will publishes offline on the gateway status topic when the connection is lost;
    // take_new_connection() sets it online again.
    client_ = std::make_unique<MqttClient>(settings_, topics_.gateway_status(settings_.client_id), kOffline);
    // These callbacks run on the library's thread and touch only what mutex_ guards.
    if (settings_.layout == MqttLayout::State)
        client_->subscribe(topics_.picture_requests(),
                           [this](const std::string& topic, const std::string&) { ask_for_picture(topic); });
    if (settings_.discovery)
        client_->subscribe(kDiscoveryBirthTopic, [this](const std::string&, const std::string& payload) {
            take_home_assistant_status(payload);
        });
    // Notes from setting up the client; afterwards publish_round and the destructor pass them on.
    pass_on_client_notes();
    // Started last: run() reads every member set above.
    thread_ = std::thread([this] { run(); });
}

MqttGateway::~MqttGateway()
{
    // First, since the commands thread uses client_ and note().
    commands_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so run()'s wait predicate cannot miss it; run() does one last round
        // before it returns.
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // After the join, so nothing else publishes while the last status goes.
    client_->goodbye(topics_.gateway_status(settings_.client_id), kOffline, kGoodbyeWaitMs);
    // What the broker acknowledged during goodbye's wait leaves the outbox instead of being sent
    // again next run.
    take_acknowledgements();
    pass_on_client_notes();
    // Before the members its requests reach (the lock, the requests) go.
    client_.reset();
}

void MqttGateway::ask_for_picture(const std::string& topic)
{
    // A topic that names no device is ignored.
    const std::optional<unsigned> id = topics_.device_named(topic, kPictureRequestTopic);
    if (!id)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Requests for devices the gateway never polled are dropped by the
        // writer; the bound holds a flood of them until it does.
        if (pictures_asked_.size() >= kMaxPictureRequests)
            return;
        pictures_asked_.insert(*id);
    }
}

void MqttGateway::take_entity_config(unsigned data_id, const std::string& topic, const std::string& payload)
{
    // Empty: one removed, the gateway's own removal among them. Only the
    // gateway's own node's configurations are touched.
    if (payload.empty() || !is_entity_config_of(topic, settings_.client_id, data_id))
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The bound drops the rest; retained, they come again with the next connection.
        if (entity_configs_found_.size() >= kMaxEntityConfigsToClear)
            return;
        entity_configs_found_.emplace(topic, data_id);
    }
    // Wakes run() so the removal goes out without waiting for a cycle.
    changed_.notify_all();
}

void MqttGateway::take_home_assistant_status(const std::string& payload)
{
    // Only the exact birth payload asks for rediscovery; anything else, "offline" among them, is
    // ignored.
    if (payload != kDiscoveryBirthOnline)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rediscover_ = true;
    }
    changed_.notify_all();
}

std::string MqttGateway::watch_command() const
{
    // Host and prefix are put into the command as they are.
    return "mosquitto_sub -h " + settings_.broker.host + " -p " + std::to_string(settings_.broker.port) +
           " -v -t '" + settings_.prefix + "/#'";
}

void MqttGateway::accept_commands(WriteSubmitter submit)
{
    // Only when enabled, and only once: a second call keeps the first submitter.
    if (!settings_.commands || commands_)
        return;
    commands_ = std::make_unique<MqttCommands>(*client_, topics_, settings_.qos, std::move(submit),
                                               [this](LogLevel level, const std::string& line) { note(level, line); });
}

std::optional<OutboxFigures> MqttGateway::outbox_figures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
}

// Read outside the lock, then stored under it for outbox_figures(); a failed read shows nothing.
void MqttGateway::refresh_figures()
{
    std::optional<OutboxFigures> figures;
    if (outbox_) {
        try {
            figures = outbox_->figures();
        } catch (const std::exception&) {
            // Nothing to show: storing and forwarding say what is wrong.
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    figures_ = figures;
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

// Whole for a device never sent whole or asked for a picture, Cadence once full_every_s has passed
// since its last whole one, Changes otherwise. With full_every_s 300 and the last whole sent at t,
// a cycle at t+301 gets Cadence; either of the first two resets the clock.
MqttGateway::Picture MqttGateway::picture_of(unsigned data_id, Clock::time_point now)
{
    bool asked = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asked = pictures_asked_.erase(data_id) > 0;
    }
    const auto sent = whole_sent_at_.find(data_id);
    Picture picture = Picture::Changes;
    if (sent == whole_sent_at_.end() || asked)
        picture = Picture::Whole;
    else if (settings_.full_every_s > 0 && now - sent->second >= std::chrono::seconds(settings_.full_every_s))
        picture = Picture::Cadence;
    if (picture != Picture::Changes)
        whole_sent_at_[data_id] = now;
    return picture;
}

// One flag per cycle, true by default: the values layout sends every document, and cycles without
// one never read their flag.
std::vector<bool> MqttGateway::documents_of(const std::vector<DeviceCycle>& cycles)
{
    std::vector<bool> documents(cycles.size(), true);
    batch_pictures_.clear();
    if (settings_.layout == MqttLayout::Values)
        return documents;
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After dropped or possibly forgotten documents, the fingerprints no longer tell what the
        // broker holds, so the next document of each device goes regardless.
        if (documents_unsure_)
            document_sent_.clear();
        documents_unsure_ = false;
    }
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const DeviceCycle& cycle = cycles[i];
        // Forgotten, so a device that comes back starts with a whole picture and a fresh document.
        if (cycle.removed) {
            whole_sent_at_.erase(cycle.data_id);
            document_sent_.erase(cycle.data_id);
            continue;
        }
        if (!cycle.document)
            continue;
        const Picture picture = picture_of(cycle.data_id, now);
        documents[i] = picture != Picture::Changes;
        // Only a Cadence document equal, but for update_time_, to the last sent is held back; a
        // Whole one always goes and becomes the new reference.
        if (documents[i] && cycle.reading && cycle.reading->is_object) {
            // On the cadence a steady plant's document stays as the broker
            // holds it: it differs from the last only in the clock.
            const std::uint64_t fingerprint = fingerprint_besides(*cycle.reading, update_time_);
            const auto sent = document_sent_.find(cycle.data_id);
            if (picture == Picture::Cadence && sent != document_sent_.end() && sent->second == fingerprint)
                documents[i] = false;
            else
                document_sent_[cycle.data_id] = fingerprint;
        } else if (documents[i]) {
            // A document sent without an object reading cannot be fingerprinted, so the old
            // fingerprint would mislead the next Cadence check.
            document_sent_.erase(cycle.data_id);
        }
        // The largest picture of the batch per device, by the enum's order, for take() to hand to
        // the thread.
        Picture& most = batch_pictures_[cycle.data_id];
        most = std::max(most, picture);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // picture_of already took the requests of polled devices; of the rest, those for devices never
    // sent whole are dropped, the others wait for their device's next cycle.
    for (auto it = pictures_asked_.begin(); it != pictures_asked_.end();)
        it = whole_sent_at_.count(*it) ? std::next(it) : pictures_asked_.erase(it);
    return documents;
}

// Events without a number get one from next_seq when it is given; the direct path passes none, so
// theirs stay 0. Each message's time is the event's own, else the cycle's written_at, else now.
void MqttGateway::cycle_messages(const std::vector<DeviceCycle>& cycles, const std::vector<bool>& documents,
                                 const std::function<unsigned long(unsigned)>& next_seq, const MessageSink& sink)
{
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const DeviceCycle& cycle = cycles[i];
        const unsigned id = cycle.data_id;
        const std::time_t at = cycle.written_at ? cycle.written_at : std::time(nullptr);
        for (const AlarmEvent& event : cycle.events) {
            AlarmEvent numbered = event;
            if (numbered.seq == 0 && next_seq)
                numbered.seq = next_seq(id);
            const std::string payload = alarm_event_payload(numbered, event.at ? event.at : at);
            sink({event.at ? event.at : at, OutboxMessage::Kind::AlarmEvent, topics_.alarm_events(id), payload});
        }
        if (cycle.document && documents[i]) {
            const std::string payload = document_payload(*cycle.document);  // the entry only views it
            sink({at, OutboxMessage::Kind::Document, topics_.document(id), payload});
        }
    }
}

void MqttGateway::store(const std::vector<DeviceCycle>& cycles, HistoryDb* history)
{
    bool stored = false;
    std::vector<OutboxMessage> direct;
    const std::vector<bool> documents = documents_of(cycles);
    // Runs on the caller's thread.
    if (outbox_) {
        // With a shared file the caller's history must be given; a null one throws below and the
        // cycle goes direct.
        HistoryDb* db = outbox_is_history_ ? history : writer_db_.get();
        try {
            if (!db)
                throw HistoryError("the history file it shares is not written");
            OutboxCycle cycle(*outbox_, *db, db == history);
            // Sent at once while the broker is there and nothing waits
            // before them; more than the client may hold unacknowledged
            // is a backlog that waits for the broker.
            const OutboxPayload stored_as =
                client_->connected() && outbox_->count() < static_cast<long>(kWindowMessages)
                    ? OutboxPayload::AsItIs
                    : OutboxPayload::Deflated;
            cycle_messages(
                cycles, documents, [&](unsigned id) { return cycle.next_event_seq(id); },
                [&](const OutboxEntry& m) {
                    OutboxEntry entry = m;
                    entry.stored_as = stored_as;
                    cycle.add(entry);
                });
            // Until the commit nothing is stored; any exception before it sends the cycle direct
            // instead, with one warning until a cycle stores again.
            cycle.commit();
            stored = true;
            outbox_failed_ = false;
        } catch (const std::exception& e) {
            if (!outbox_failed_)
                note(LogLevel::warning,
                     std::string("the outbox: ") + e.what() + "; publishing only while the broker is there");
            outbox_failed_ = true;
        }
    }
    if (!stored)
        cycle_messages(cycles, documents, {}, [&](const OutboxEntry& m) {
            // Id 0: these never were in the outbox, so no acknowledgement removes them.
            direct.push_back({0, m.at, m.kind, m.topic, std::string(m.payload)});
        });
    std::lock_guard<std::mutex> lock(mutex_);
    // Ored in, so a store not yet seen by run() is not forgotten by a later failed one.
    stored_ = stored_ || stored;
    for (OutboxMessage& m : direct)
        direct_.push_back(std::move(m));
    cap_direct();
}

// The caller holds mutex_. Keeps the newest kMaxDirect: with 1003 waiting the 3 oldest go, and
// since they may be documents the broker's copies count as unknown.
void MqttGateway::cap_direct()
{
    if (direct_.size() <= kMaxDirect)
        return;
    direct_.erase(direct_.begin(), direct_.begin() + static_cast<long>(direct_.size() - kMaxDirect));
    documents_unsure_ = true;
}

// Several cycles before the thread runs collapse into one Latest per device; a reading is kept
// only from completed cycles, so a failed one leaves the earlier reading, and the picture only
// grows.
void MqttGateway::take(const std::vector<DeviceCycle>& written)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const DeviceCycle& cycle : written) {
            Latest& latest = latest_[cycle.data_id];
            if (cycle.removed) {
                // A removal wipes what was pending for the device and only marks it removed.
                latest = Latest{};
                latest.removed = true;
                continue;
            }
            latest.removed = false;
            latest.completed = cycle.outcome.completed;
            latest.line_connected = cycle.line_connected;
            latest.failed_in_row = cycle.counters.failed_in_row;
            if (cycle.outcome.completed)
                latest.reading = cycle.reading;
            latest.active = cycle.active;
            latest.at = cycle.written_at ? cycle.written_at : std::time(nullptr);
            const auto picture = batch_pictures_.find(cycle.data_id);
            if (cycle.outcome.completed && picture != batch_pictures_.end())
                latest.picture = std::max(latest.picture, picture->second);
        }
    }
    // Outside the lock: only the caller's thread uses batch_pictures_.
    batch_pictures_.clear();
    changed_.notify_all();
}

void MqttGateway::run()
{
    for (;;) {
        std::map<unsigned, Latest> latest;
        std::vector<OutboxMessage> direct;
        bool stored = false;
        bool closing = false;
        bool rediscover = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Wakes for news or every kIdleRound, to pick up acknowledgements, a new connection or
            // the outbox after an outage.
            changed_.wait_for(lock, kIdleRound, [&] {
                return closing_ || stored_ || rediscover_ || !latest_.empty() || !direct_.empty() ||
                       !entity_configs_found_.empty();
            });
            rediscover = rediscover_;
            rediscover_ = false;
            // Moved to a set only this thread uses, so the library's thread can add more
            // meanwhile.
            entity_configs_to_clear_.insert(entity_configs_found_.begin(), entity_configs_found_.end());
            entity_configs_found_.clear();
            latest.swap(latest_);
            direct.swap(direct_);
            stored = stored_;
            stored_ = false;
            closing = closing_;
        }
        try {
            // A failed round is logged and the next one tries again; closing is checked after it,
            // so what was handed over before destruction gets one more round.
            publish_round(std::move(latest), std::move(direct), stored, rediscover);
        } catch (const std::exception& e) {
            note(LogLevel::error, std::string("publishing failed: ") + e.what());
        }
        if (closing)
            return;
    }
}

// Folds the handed-over cycles into devices_, which only the publishing thread touches, and sets
// what is due.
void MqttGateway::take_latest(std::map<unsigned, Latest>& latest)
{
    for (auto& [id, cycle] : latest) {
        DeviceState& device = devices_[id];
        if (cycle.removed) {
            // Its alarms were closed as it left: the retained list says so.
            // Its retained status says it is no longer polled, or a late
            // subscriber would take its last values for current.
            device.reading.reset();
            if (device.online != false) {
                device.online = false;
                device.status_due = true;
            }
            const std::string none = active_alarms_payload({});
            if (device.active_alarms != none) {
                device.active_alarms = none;
                device.alarms_due = true;
            }
            continue;
        }
        // Online on a completed cycle; offline when the line is down or failed_in_row reaches
        // offline_after; otherwise unchanged, possibly still unknown. With offline_after 3, two
        // failures in a row keep it online and the third takes it offline.
        std::optional<bool> online = device.online;
        if (cycle.completed)
            online = true;
        else if (!cycle.line_connected || cycle.failed_in_row >= static_cast<unsigned long>(settings_.offline_after))
            online = false;
        if (online != device.online) {
            // Back after being offline: whatever reads only the changes
            // may have shown the device unavailable and forgotten them.
            if (online == true && device.online == false)
                device.changes_whole_due = device.state_due = device.changes_due = true;
            device.online = online;
            device.status_due = true;
        }
        if (cycle.reading)
            device.reading = std::move(cycle.reading);
        if (cycle.completed)
            device.time = iso8601_time(cycle.at);
        // Whole sends state and the whole changes; Cadence is only a check, done in
        // publish_pictures.
        if (cycle.picture == Picture::Whole)
            device.state_due = device.changes_due = device.changes_whole_due = true;
        else if (cycle.picture == Picture::Cadence)
            device.cadence_due = true;
        const std::string active = active_alarms_payload(cycle.active);
        if (active != device.active_alarms) {
            device.active_alarms = active;
            device.alarms_due = true;
        }
    }
}

void MqttGateway::trim_outbox()
{
    // Bounds by bytes and by age, hours times 3600 seconds before now.
    const OutboxDrops drops = outbox_->trim(
        {settings_.outbox_max_bytes, static_cast<std::time_t>(settings_.outbox_max_hours * 3600)}, std::time(nullptr));
    if (drops.documents > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A dropped document may be what the broker would otherwise have, so fingerprints are
        // reset.
        documents_unsure_ = true;
    }
    if (drops.any())
        note(LogLevel::warning, "the outbox is over its bounds: dropped the " + std::to_string(drops.documents) +
             " oldest documents and " + std::to_string(drops.events) + " oldest alarm events");
}

// Marks every device's retained topics due again; the status only when known, the alarms only when
// ever set.
void MqttGateway::take_new_connection()
{
    for (auto& [id, device] : devices_) {
        device.status_due = device.online.has_value();
        device.alarms_due = !device.active_alarms.empty();
        device.values_due = true;
        device.discovered = false;
        device.state_due = device.changes_due = device.changes_whole_due = true;
    }
    // Whatever was not acknowledged goes again, oldest first: the order
    // holds even if the library gave up what it had in flight, at the cost
    // of a message that may come twice.
    in_flight_.clear();
    // forward_outbox starts again from the outbox's oldest message.
    handed_up_to_ = 0;
    if (connected_before_) {
        // A broker that restarted may have forgotten what it had; on the
        // first connection everything sent is still in the outbox.
        std::lock_guard<std::mutex> lock(mutex_);
        documents_unsure_ = true;
    }
    connected_before_ = true;
    // Retained online replaces the will's offline.
    client_->publish(topics_.gateway_status(settings_.client_id), kOnline, settings_.qos, true);
}

// False when no room comes before until, the connection is lost or the library refuses; every
// message here is retained.
bool MqttGateway::publish_paced(const std::string& topic, std::string_view payload, Deadline until)
{
    return client_->wait_for_room(kWindowMessages, kWindowBytes, until) &&
           client_->publish(topic, payload, settings_.qos, true) >= 0;
}

// Not paced; a due flag stays set while publish returns -1, so the next round tries again.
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

// Needs each device's feeder use, known only once a document came; the first device that does not
// go ends the call and stays undiscovered, so its whole set goes again next round.
void MqttGateway::publish_discovery(Deadline until)
{
    const bool device_form = settings_.discovery_form == DiscoveryForm::Device;
    for (auto& [id, device] : devices_) {
        if (device.discovered || !device.feeder_use)
            continue;
        const std::string device_topic = device_discovery_topic(settings_.client_id, id);
        if (device_form) {
            // Once per device per run; the client subscribes again after each reconnection.
            if (!device.entity_configs_watched) {
                // What an earlier run of the entity form left retained
                // comes now, and again with each connection.
                client_->subscribe(entity_configs_filter(settings_.client_id, id),
                                   [this, id = id](const std::string& topic, const std::string& payload) {
                                       take_entity_config(id, topic, payload);
                                   });
                device.entity_configs_watched = true;
            }
            if (!publish_paced(device_topic,
                               device_discovery_config(topics_, settings_.client_id, id, *device.feeder_use,
                                                       settings_.layout),
                               until))
                return;
        } else {
            // A device form configuration from an earlier run would give
            // every unique id twice.
            if (!publish_paced(device_topic, "", until))
                return;
            for (auto& [topic, payload] :
                 discovery_configs(topics_, settings_.client_id, id, *device.feeder_use, settings_.layout))
                if (!publish_paced(topic, payload, until))
                    return;
        }
        // Only after every configuration went.
        device.discovered = true;
        // The entities it made read the changes: they get every member.
        device.state_due = device.changes_due = device.changes_whole_due = true;
    }
}

// Stops at the first that does not go; the rest stay for the next round. Marking the device
// undiscovered lets publish_discovery, which runs after this, send its device configuration again
// in the same round.
void MqttGateway::clear_entity_configs(Deadline until)
{
    std::size_t cleared = 0;
    for (auto it = entity_configs_to_clear_.begin(); it != entity_configs_to_clear_.end();) {
        if (!publish_paced(it->first, "", until))
            break;
        // Home Assistant removes the entity with it; the device's
        // configuration, sent again, brings it back under the same id.
        const auto device = devices_.find(it->second);
        if (device != devices_.end())
            device->second.discovered = false;
        ++cleared;
        it = entity_configs_to_clear_.erase(it);
    }
    if (cleared > 0)
        note(LogLevel::notice, "Home Assistant: removed " + std::to_string(cleared) +
                                   " retained configurations of the entity form (--mqtt-discovery-form entity) of an "
                                   "earlier run; the device configurations announce the same entities");
}

// From values_from_ round to the end, then from the start: with devices 1, 2, 5, 7 and
// values_from_ 5 the order is 5, 7, 1, 2. Reset so the next round starts at the beginning unless
// broker_fell_behind sets it again.
std::vector<unsigned> MqttGateway::round_order()
{
    std::vector<unsigned> order;
    for (auto it = devices_.lower_bound(values_from_); it != devices_.end(); ++it)
        order.push_back(it->first);
    for (auto it = devices_.begin(); it != devices_.end() && it->first < values_from_; ++it)
        order.push_back(it->first);
    values_from_ = 0;
    return order;
}

void MqttGateway::take_feeder_use(DeviceState& device, const DocumentReading& document)
{
    if (!settings_.discovery)
        return;
    FeederUse use = feeder_use(document);
    // A changed feeder use makes its discovery go again with what is now in use.
    if (use != device.feeder_use) {
        device.feeder_use = std::move(use);
        device.discovered = false;
    }
}

void MqttGateway::broker_fell_behind(unsigned data_id)
{
    // The rest go with a later round, their latest values then, and that
    // round starts here.
    values_from_ = data_id;
    // Warns once per episode; broker_kept_up ends it.
    if (!broker_behind_)
        note(LogLevel::warning, "the broker falls behind: values wait for a later cycle, which sends their latest; documents "
             "and alarm events wait in the outbox");
    broker_behind_ = true;
}

void MqttGateway::broker_kept_up()
{
    if (broker_behind_)
        note(LogLevel::notice, "the broker keeps up again");
    broker_behind_ = false;
}

// values_due forces every value; a document sends only changes beyond the dead bands. A device cut
// short keeps its reading and values_due, and take_latest may replace the reading with a newer one
// first.
void MqttGateway::publish_values(Deadline until)
{
    for (const unsigned id : round_order()) {
        DeviceState& device = devices_[id];
        if (!device.reading && !device.values_due)
            continue;
        const auto publish = [&](SignalId member, const std::string& text) {
            return publish_paced(topics_.value(id, signal_name(member)), text, until);
        };
        bool all_taken = true;
        const DocumentReading* document = device.reading && device.reading->is_object ? device.reading.get() : nullptr;
        if (document)
            take_feeder_use(device, *document);
        if (document)
            all_taken = device.values.publish_changes(*document, dead_bands_, device.values_due, publish);
        else if (device.values_due)
            all_taken = device.values.publish_everything(publish);
        if (!all_taken) {
            broker_fell_behind(id);
            return;
        }
        device.reading.reset();
        device.values_due = false;
    }
    broker_kept_up();
}

void MqttGateway::publish_pictures(Deadline until)
{
    for (const unsigned id : round_order()) {
        DeviceState& device = devices_[id];
        if (device.reading && device.reading->is_object) {
            take_feeder_use(device, *device.reading);
            // The reading is merged into the picture and dropped, even if publishing fails below:
            // the picture keeps it.
            if (device.picture.take(*device.reading, dead_bands_))
                device.changes_due = true;
        }
        device.reading.reset();
        if (device.picture.empty())
            continue;
        if (device.cadence_due) {
            // A cadence sends state and changes only if something moved besides the update time.
            if (device.picture.moved_besides(update_time_))
                device.state_due = device.changes_due = true;
            device.cadence_due = false;
        }
        std::string whole;  // built once for the state and whole changes alike
        if (device.state_due || device.changes_whole_due)
            whole = device.picture.whole(device.time);
        if (device.state_due) {
            if (!publish_paced(topics_.state(id), whole, until)) {
                broker_fell_behind(id);
                return;
            }
            device.state_due = false;
            // Changes after this count from the state just sent.
            device.picture.start_over();
        }
        if (device.changes_due) {
            // changes_whole_due sends the whole picture on the changes topic, for readers that
            // forgot or never had it.
            const std::string changes =
                device.changes_whole_due ? whole : device.picture.changes(device.time);
            if (!publish_paced(topics_.changes(id), changes, until)) {
                broker_fell_behind(id);
                return;
            }
            device.changes_due = device.changes_whole_due = false;
        }
    }
    broker_kept_up();
}

void MqttGateway::take_acknowledgements()
{
    std::vector<std::int64_t> delivered;
    for (const int mid : client_->take_acknowledged()) {
        const auto it = in_flight_.find(mid);
        // Ids not in in_flight_ are messages outside the outbox, such as statuses and values.
        if (it == in_flight_.end())
            continue;
        delivered.push_back(it->second);
        in_flight_.erase(it);
    }
    if (!outbox_ || delivered.empty())
        return;
    try {
        // On failure the messages stay in the outbox and go again after a reconnection.
        outbox_->remove(delivered);
    } catch (const std::exception& e) {
        note(LogLevel::warning, std::string("the outbox: ") + e.what());
    }
}

void MqttGateway::forward_outbox(Deadline until)
{
    // At QoS 0 nothing is acknowledged: what the client took is removed,
    // all of it in one transaction.
    std::vector<std::int64_t> handed;
    const auto remove_handed = [&] {
        if (!handed.empty())
            outbox_->remove(handed);
    };
    // Reads from the outbox kOutboxBatch messages at a time, each batch after handed_up_to_, while
    // connected and there is room before until.
    while (client_->connected() && client_->wait_for_room(kWindowMessages, kWindowBytes, until)) {
        const auto batch = outbox_->after(handed_up_to_, kOutboxBatch);
        if (batch.empty())
            break;
        for (const OutboxMessage& m : batch) {
            // Only documents are retained; alarm events are a stream.
            const bool retain = m.kind == OutboxMessage::Kind::Document;
            const int mid = client_->publish(m.topic, m.payload, settings_.qos, retain);
            // A refusal ends forwarding; handed_up_to_ stays at the last message handed over.
            if (mid < 0) {
                remove_handed();
                return;
            }
            // At QoS 1 and 2 a message stays in the outbox until acknowledged.
            if (settings_.qos > 0)
                in_flight_[mid] = m.id;
            else
                handed.push_back(m.id);
            handed_up_to_ = m.id;
        }
    }
    remove_handed();
}

void MqttGateway::publish_round(std::map<unsigned, Latest> latest, std::vector<OutboxMessage> direct, bool stored,
                                bool rediscover)
{
    // One deadline for the whole round, shared by every paced publish in it.
    const Deadline until = std::chrono::steady_clock::now() + kPublishBudget;
    pass_on_client_notes();
    take_latest(latest);
    if (outbox_ && stored) {
        try {
            trim_outbox();
        } catch (const std::exception& e) {
            note(LogLevel::warning, std::string("the outbox: ") + e.what());
        }
    }
    refresh_figures();
    if (!client_->connected()) {
        if (!direct.empty()) {
            // Nowhere to keep them but here, until the broker is back.
            std::lock_guard<std::mutex> lock(mutex_);
            // Put back in front of what came meanwhile, so the oldest stay first, then capped.
            direct_.insert(direct_.begin(), std::make_move_iterator(direct.begin()),
                           std::make_move_iterator(direct.end()));
            cap_direct();
        }
        return;
    }
    // Before rediscovery and any publishing, so everything marked due goes in this round.
    if (client_->take_new_connection())
        take_new_connection();
    if (rediscover)
        for (auto& [id, device] : devices_)
            device.discovered = false;
    publish_states();
    // What could not be stored goes before the outbox; documents retained, as when forwarded.
    for (const OutboxMessage& m : direct) {
        client_->wait_for_room(kWindowMessages, kWindowBytes, until);
        client_->publish(m.topic, m.payload, settings_.qos, m.kind == OutboxMessage::Kind::Document);
    }
    if (outbox_) {
        try {
            // Acknowledgements first, so forwarding works with a current in_flight_.
            take_acknowledgements();
            forward_outbox(until);
        } catch (const std::exception& e) {
            note(LogLevel::warning, std::string("the outbox: ") + e.what());
        }
    }
    if (settings_.layout == MqttLayout::State)
        publish_pictures(until);
    else
        publish_values(until);
    // After the values: the documents tell which feeders are in use.
    if (settings_.discovery) {
        // Removals before the device configurations, which then bring the same entities back.
        clear_entity_configs(until);
        publish_discovery(until);
    }
    refresh_figures();
    pass_on_client_notes();
}

}  // namespace xk83t_host
