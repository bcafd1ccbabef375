#pragma once

// The host's onward path: each device's status, values, display document
// and alarm events go to the broker. Events, and the documents of the
// cycles that send the whole picture (every cycle with the values topics),
// are stored in the outbox by the history writer, in the transaction that
// writes their cycle to the history (store()), so that a cycle the history
// holds is never missing from the outbox; they go out in order, with their
// own times, after an outage or a restart. A thread of the gateway's own
// talks to the broker, so that a broker that falls behind never holds up
// the writer or a line: it takes each device's latest cycle (take()),
// publishes the retained state (statuses, the state and its changes or the
// values, active alarms), sent whole again after every (re)connection, and
// forwards the outbox.

#include "configuration/mqtt_settings.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_commands.h"
#include "mqtt/mqtt_messages.h"
#include "mqtt/mqtt_outbox.h"
#include "mqtt/state_picture.h"
#include "poll/poll_loop.h"
#include "shared/cabinet_members.h"
#include "terminal/terminal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace xk83t_host {

class MqttGateway {
public:
    // history: the history file the outbox shares, empty for none; lines
    // for the log go to terminal, each at its level. Throws
    // std::runtime_error when the client cannot be set up.
    MqttGateway(const MqttSettings& settings, const std::string& history, Terminal& terminal);
    // Publishes what it was handed, then says goodbye: the gateway's status
    // goes offline.
    ~MqttGateway();
    MqttGateway(const MqttGateway&) = delete;
    MqttGateway& operator=(const MqttGateway&) = delete;

    // The writer's thread, inside the history's transaction for these
    // cycles (history null when there is none to write): their alarm events
    // and documents into the outbox.
    void store(const std::vector<DeviceCycle>& cycles, HistoryDb* history);
    // The writer's thread, once written: the cycles for the broker.
    void take(const std::vector<DeviceCycle>& written);
    CycleStore storer()
    {
        return [this](const std::vector<DeviceCycle>& cycles, HistoryDb* history) { store(cycles, history); };
    }
    CycleWatcher watcher()
    {
        return [this](const std::vector<DeviceCycle>& written) { take(written); };
    }

    // How full the outbox is, as the publishing thread last saw it;
    // nothing without an outbox, or when it cannot be read. Any thread.
    std::optional<OutboxFigures> outbox_figures();

    // The command that shows everything this gateway publishes.
    std::string watch_command() const;

    // With --mqtt-commands: takes register writes from PREFIX/N/write/set
    // from now on and hands them to submit. Otherwise nothing.
    void accept_commands(WriteSubmitter submit);

private:
    using Deadline = std::chrono::steady_clock::time_point;
    using Clock = std::chrono::steady_clock;
    // When a cycle of the state layout sends the whole picture.
    enum class Picture : std::uint8_t {
        Changes,  // only what moved
        Cadence,  // the document and the state, each when anything
                  // besides the device's clock moved since it last went
                  // (the changes then start over)
        Whole,    // state and document, and the changes whole too: a
                  // subscriber that reads only the changes (Home
                  // Assistant) gets every member again
    };
    // What the publishing thread knows of a device.
    struct DeviceState {
        std::optional<bool> online;
        PublishedValues values;  // the values layout's
        StatePicture picture;    // the state layout's
        bool state_due = false;          // the whole picture, on the state topic
        // The cadence came: the whole picture goes if anything besides the
        // device's clock moved since it last went (otherwise the retained
        // state still holds every member's value, and the changes the clock).
        bool cadence_due = false;
        bool changes_due = false;        // the changes, on theirs
        bool changes_whole_due = false;  // ... carrying every member
        std::string time;                // the latest cycle's, as the state says it
        std::string active_alarms;
        std::shared_ptr<const DocumentReading> reading;  // the latest, its values not yet all published
        // Retained messages not yet handed to the client.
        bool status_due = false;
        bool alarms_due = false;
        bool values_due = false;  // every value, for a new connection
        bool discovered = false;  // on this connection, with this feeder use
        // The device form: subscribed to the entity form's configurations
        // of this device, which it removes.
        bool entity_configs_watched = false;
        // Which feeders the latest document shows in use; discovery waits
        // for a first document and is sent again when this changes.
        std::optional<FeederUse> feeder_use;
    };
    // A device's latest cycle, as the writer hands it over.
    struct Latest {
        bool completed = false;
        bool line_connected = false;
        unsigned long failed_in_row = 0;
        std::shared_ptr<const DocumentReading> reading;
        std::vector<ActiveAlarm> active;
        std::time_t at = 0;
        Picture picture = Picture::Changes;  // the most any cycle taken since asked for
        // The device left the configuration: only its active alarms (none)
        // are news.
        bool removed = false;
    };
    using MessageSink = std::function<void(const OutboxEntry&)>;

    // The cycles' alarm events and documents, device by device; events
    // without a number are numbered by next_seq.
    void cycle_messages(const std::vector<DeviceCycle>& cycles, const std::vector<bool>& documents,
                        const std::function<unsigned long(unsigned)>& next_seq, const MessageSink& sink);
    // The writer's thread: which cycles' documents go out.
    std::vector<bool> documents_of(const std::vector<DeviceCycle>& cycles);
    // The devices' order for this round: from where a broker that fell
    // behind cut the last one short.
    std::vector<unsigned> round_order();
    // Which feeders the document shows in use, for discovery.
    void take_feeder_use(DeviceState& device, const DocumentReading& document);
    void broker_fell_behind(unsigned data_id);
    void broker_kept_up();
    void run();
    void publish_round(std::map<unsigned, Latest> latest, std::vector<OutboxMessage> direct, bool stored,
                       bool rediscover);
    void take_latest(std::map<unsigned, Latest>& latest);
    void take_new_connection();
    // Keeps the newest kMaxDirect of direct_; mutex_ held.
    void cap_direct();
    bool publish_paced(const std::string& topic, std::string_view payload, Deadline until);
    void publish_states();
    void publish_discovery(Deadline until);
    // The device form: a retained configuration of the entity form came
    // for this device (library's thread); what came is removed from the
    // broker by clear_entity_configs().
    void take_entity_config(unsigned data_id, const std::string& topic, const std::string& payload);
    void clear_entity_configs(Deadline until);
    void publish_values(Deadline until);
    void publish_pictures(Deadline until);
    // The writer's thread: whether this cycle of the device sends the
    // whole picture, and its document.
    Picture picture_of(unsigned data_id, Clock::time_point now);
    // A device's whole picture asked for over MQTT (library's thread).
    void ask_for_picture(const std::string& topic);
    void take_home_assistant_status(const std::string& payload);
    void forward_outbox(Deadline until);
    void take_acknowledgements();
    void trim_outbox();
    void note(LogLevel level, const std::string& line);
    // The outbox's figures, for outbox_figures(): publishing thread.
    void refresh_figures();
    void pass_on_client_notes();

    MqttSettings settings_;
    MqttTopics topics_;
    const SignalId update_time_ = signal_id(kUpdateTimeMember);
    const DeadBands dead_bands_{settings_.dead_bands};  // the publishing thread's
    Terminal& terminal_;
    std::string outbox_path_;
    bool outbox_is_history_ = false;  // the outbox is a table of the history file
    // The publishing thread's connection to the outbox.
    std::unique_ptr<MqttOutbox> outbox_;
    // The writer's own connection to the outbox's file, when the history's
    // is not there to share.
    std::unique_ptr<HistoryDb> writer_db_;
    bool outbox_failed_ = false;  // the writer's
    std::unique_ptr<MqttClient> client_;
    std::unique_ptr<MqttCommands> commands_;  // with --mqtt-commands; uses client_

    // Between the writer and the publishing thread.
    std::mutex mutex_;  // guards the nine below
    std::condition_variable changed_;
    std::map<unsigned, Latest> latest_;        // by data id: only the newest cycle counts
    std::vector<OutboxMessage> direct_;        // nowhere to store them: sent when they can be
    bool stored_ = false;                      // new messages in the outbox
    bool closing_ = false;
    std::optional<OutboxFigures> figures_;  // as the publishing thread last read them
    std::set<unsigned> pictures_asked_;     // by data id, for the writer
    bool rediscover_ = false;               // Home Assistant came back
    // A new connection, or documents dropped before the broker had them:
    // the broker may not hold the documents last sent, so the next
    // cadence sends each device's whatever moved.
    bool documents_unsure_ = false;
    // Entity form configurations to remove, topic to data id.
    std::map<std::string, unsigned> entity_configs_found_;

    // The writer's own: when each device's whole picture last went out,
    // what its last document held (fingerprint_besides the clock), and
    // what this batch's cycles send, from store() to take().
    std::map<unsigned, Clock::time_point> whole_sent_at_;
    std::map<unsigned, std::uint64_t> document_sent_;
    std::map<unsigned, Picture> batch_pictures_;

    // The publishing thread's own.
    std::map<unsigned, DeviceState> devices_;
    // Outbox messages handed to the client, by message id, until the
    // broker acknowledges them.
    std::map<int, std::int64_t> in_flight_;
    std::int64_t handed_up_to_ = 0;
    // The device whose values go first in the next round, after a broker
    // that fell behind cut the last one short.
    unsigned values_from_ = 0;
    // Entity form configurations taken for removal and not yet sent empty,
    // topic to data id.
    std::map<std::string, unsigned> entity_configs_to_clear_;
    bool broker_behind_ = false;
    bool connected_before_ = false;
    std::thread thread_;
};

}  // namespace xk83t_host
