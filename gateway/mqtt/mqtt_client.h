#pragma once

// One connection to an MQTT broker through libmosquitto's C API, its network
// on the library's own thread: it connects in the background, reconnects
// with a growing delay, and leaves a retained will. The library retries only
// a connection it once made, so until the first one is made a thread of the
// client's own tries again with the same growing delay. Everything it has
// to say (connected, refused, lost) is kept as notes, each with its level,
// for the caller's log, so that the log is written from one thread.

#include "configuration/mqtt_settings.h"
#include "terminal/log_lines.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <functional>
#include <thread>
#include <vector>

struct mosquitto;

namespace xk83t_host {

class MqttClient {
public:
    // Starts connecting; the will goes to will_topic with will_payload.
    // Throws std::runtime_error when the library cannot be set up (a CA file
    // it cannot use, say).
    MqttClient(const MqttSettings& settings, const std::string& will_topic, const std::string& will_payload);
    // Stops the network thread without the will: call goodbye() first to
    // leave a last message.
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    bool connected() const { return connected_.load(); }
    // True once after each successful connection: the retained topics must
    // be sent again.
    bool take_new_connection() { return new_connection_.exchange(false); }

    // The message id, or -1 when the library refused it (not connected).
    int publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    // Waits until fewer than max_messages QoS 1 and 2 messages holding
    // fewer than max_bytes of payload wait for the broker's acknowledgement,
    // or until the deadline passes or the connection is lost; true when
    // there is room. The library keeps a copy of every message until it is
    // acknowledged, so this is what bounds the memory a burst can take.
    bool wait_for_room(std::size_t max_messages, std::size_t max_bytes, std::chrono::steady_clock::time_point until);
    // Ids of the QoS 1 and 2 messages the broker acknowledged since the
    // last call.
    std::vector<int> take_acknowledged();
    struct Note {
        LogLevel level;
        std::string line;
    };
    std::vector<Note> take_notes();

    // Subscribes to topic (a filter) now and after every (re)connection;
    // what comes waits for next_message().
    void subscribe(const std::string& topic);
    // The same, but what comes is handed to answer at once, on the
    // library's thread: for requests that only set a flag.
    using Answer = std::function<void(const std::string& topic, const std::string& payload)>;
    void subscribe(const std::string& topic, Answer answer);
    struct Message {
        std::string topic;
        std::string payload;
    };
    // The oldest message that came, waiting at most wait for one; nothing
    // after the wait or once the client is leaving. Messages beyond
    // kWaitingMessages are dropped, with a note.
    std::optional<Message> next_message(std::chrono::milliseconds wait);
    static constexpr std::size_t kWaitingMessages = 64;

    // Publishes the last retained message and disconnects, waiting at most
    // wait_ms for what is in flight.
    void goodbye(const std::string& topic, const std::string& payload, int wait_ms);

    // The library's calls, on its thread.
    void on_connect(int rc);
    void on_disconnect(int rc);
    void on_publish(int mid);
    void on_message(const std::string& topic, std::string payload);

private:
    void note(LogLevel level, const std::string& line);
    std::string broker_name() const;
    // Until the first connection is made: tries again, the wait growing as
    // the library's does, until made or until the client is leaving.
    void connect_first();
    void stop_connecting();

    MqttSettings settings_;
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> new_connection_{false};
    std::atomic<bool> leaving_{false};
    // Guards what the library's thread and the caller's share: the
    // acknowledgements, the notes and the messages in flight below.
    std::mutex mutex_;
    std::condition_variable acknowledged_some_;
    std::vector<int> acknowledged_;
    std::vector<Note> notes_;
    std::string last_note_;
    std::thread first_connection_;
    // Wakes connect_first() from its wait when the client is leaving.
    std::mutex leaving_mutex_;
    std::condition_variable leaving_now_;
    // QoS 1 and 2 messages not yet acknowledged, with their payload's size;
    // an acknowledgement can overtake publish() returning its id, and waits
    // in early_acks_.
    std::map<int, std::size_t> in_flight_;
    std::size_t in_flight_bytes_ = 0;
    std::set<int> early_acks_;
    // Guards subscriptions_ and received_; message_came_ wakes next_message().
    std::mutex messages_mutex_;
    std::condition_variable message_came_;
    struct Subscription {
        std::string topic;
        Answer answer;  // empty: for next_message()
    };
    std::vector<Subscription> subscriptions_;
    std::deque<Message> received_;
};

}  // namespace xk83t_host
