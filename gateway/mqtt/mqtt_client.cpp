/*
 * Wraps a libmosquitto client. The constructor sets the callbacks, the will, credentials and TLS,
 * then connects asynchronously and starts the library's network thread; if that first connect
 * fails, it starts a thread of its own that retries with doubling waits. The network thread's
 * callbacks update the connected flag, the in-flight counts, acknowledged ids and notes under
 * mutex_, and queue incoming commands under messages_mutex_. The publishing thread calls publish,
 * wait_for_room, take_acknowledged and take_notes. stop_connecting wakes every waiter, and goodbye
 * and the destructor end the session.
 */
#include "mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace xk83t_host {

namespace {

// Reconnect waits start at 1 s and double up to 30 s, both in the library's own reconnects and in
// connect_first.
constexpr unsigned kReconnectFirstS = 1;
constexpr unsigned kReconnectLongestS = 30;
constexpr int kDisconnectWaitMs = 1000;

// A function-local static: the library is initialised when the first client is made and cleaned up
// at program exit.
struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

void library_init()
{
    static LibraryInit init;
}

MqttClient* self(void* obj)
{
    // obj is the this pointer given to mosquitto_new as user data.
    return static_cast<MqttClient*>(obj);
}

std::string error_text(int rc)
{
    // MOSQ_ERR_ERRNO means the reason is in errno rather than in the return code.
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

MqttClient::MqttClient(const MqttSettings& settings, const std::string& will_topic, const std::string& will_payload)
    : settings_(settings)
{
    library_init();
    // The session is clean, so the broker keeps no subscriptions across connections; this is
    // passed so the callbacks can reach the object.
    mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
    if (!mosq_)
        throw std::runtime_error("mqtt: cannot make a client");
    // Destroys the handle before throwing, since a constructor that throws never runs the
    // destructor.
    auto fail = [&](const std::string& what, int rc) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        throw std::runtime_error("mqtt: " + what + ": " + error_text(rc));
    };
    // Captureless lambdas convert to the C function pointers the library takes; each one routes
    // back to this object through self.
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) { self(obj)->on_connect(rc); });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) { self(obj)->on_disconnect(rc); });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* obj, int mid) { self(obj)->on_publish(mid); });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
        // The payload is copied by its length, so it need not end in a zero byte; a missing topic
        // becomes empty.
        self(obj)->on_message(m->topic ? m->topic : "",
                              std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)));
    });
    // The final true makes the library's reconnect delay grow exponentially.
    mosquitto_reconnect_delay_set(mosq_, kReconnectFirstS, kReconnectLongestS, true);
    // The will is retained at the configured QoS, so the broker publishes it if the connection is
    // lost without a DISCONNECT.
    int rc = mosquitto_will_set(mosq_, will_topic.c_str(), static_cast<int>(will_payload.size()),
                                will_payload.data(), settings_.qos, true);
    if (rc != MOSQ_ERR_SUCCESS)
        fail("the will on " + will_topic, rc);
    if (!settings_.user.empty()) {
        rc = mosquitto_username_pw_set(mosq_, settings_.user.c_str(), settings_.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS)
            fail("the credentials", rc);
    }
    if (settings_.broker.tls) {
        // A configured CA file is used if there is one; otherwise the system directory
        // /etc/ssl/certs is used.
        rc = mosquitto_tls_set(mosq_, settings_.cafile.empty() ? nullptr : settings_.cafile.c_str(),
                               settings_.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            fail("TLS with " + (settings_.cafile.empty() ? std::string("/etc/ssl/certs") : settings_.cafile), rc);
    }
    rc = mosquitto_connect_async(mosq_, settings_.broker.host.c_str(), settings_.broker.port, settings_.keepalive_s);
    // A failed first connect does not throw. Publishing waits until connect_first succeeds, and
    // meanwhile publish returns -1.
    if (rc != MOSQ_ERR_SUCCESS) {
        note(LogLevel::warning, "cannot reach the broker at " + broker_name() + " (" + error_text(rc) +
                                    "); publishing when it answers, meanwhile kept in the outbox");
        first_connection_ = std::thread([this] { connect_first(); });
        return;
    }
    rc = mosquitto_loop_start(mosq_);
    if (rc != MOSQ_ERR_SUCCESS)
        fail("the network thread", rc);
}

std::string MqttClient::broker_name() const
{
    return settings_.broker.host + ":" + std::to_string(settings_.broker.port);
}

void MqttClient::connect_first()
{
    std::chrono::seconds wait{kReconnectFirstS};
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(leaving_mutex_);
            // The wait comes before each attempt, and stop_connecting cuts it short. Waits run 1,
            // 2, 4, 8, 16, then 30 s from then on.
            if (leaving_now_.wait_for(lock, wait, [&] { return leaving_.load(); }))
                return;
        }
        wait = std::min(wait * 2, std::chrono::seconds(kReconnectLongestS));
        const int rc = mosquitto_connect_async(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                                               settings_.keepalive_s);
        if (rc != MOSQ_ERR_SUCCESS) {
            note(LogLevel::warning, "cannot reach the broker at " + broker_name() + " (" + error_text(rc) +
                                        "); publishing when it answers, meanwhile kept in the outbox");
            continue;
        }
        // Connected as far as TCP goes: the library answers the broker and
        // reconnects from here on.
        const int started = mosquitto_loop_start(mosq_);
        // The loop ends here whether or not the network thread started, so there is no further
        // retry.
        if (started != MOSQ_ERR_SUCCESS)
            note(LogLevel::error, "cannot start the network thread: " + error_text(started) + "; not publishing");
        return;
    }
}

void MqttClient::stop_connecting()
{
    {
        std::lock_guard<std::mutex> lock(leaving_mutex_);
        leaving_.store(true);
    }
    leaving_now_.notify_all();
    {
        // An empty critical section on messages_mutex_, so that a next_message waiter between its
        // check and its sleep still sees leaving_ when notified.
        std::lock_guard<std::mutex> lock(messages_mutex_);
    }
    message_came_.notify_all();
    // Joined before the handle is disconnected or destroyed, because connect_first uses mosq_.
    if (first_connection_.joinable())
        first_connection_.join();
}

MqttClient::~MqttClient()
{
    if (!mosq_)
        return;
    stop_connecting();
    mosquitto_disconnect(mosq_);
    // The true forces the network thread to stop even if it is still reconnecting.
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

int MqttClient::publish(const std::string& topic, std::string_view payload, int qos, bool retain)
{
    // -1 means nothing was queued with the library, so the caller keeps the message.
    if (!connected())
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                     qos, retain);
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    if (qos > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // On the network thread, on_publish can run before this lock is taken. In that case the id
        // is already in early_acks_ and is erased rather than counted as in flight forever. QoS 0
        // messages are not tracked.
        if (early_acks_.erase(mid) == 0) {
            in_flight_.emplace(mid, payload.size());
            in_flight_bytes_ += payload.size();
        }
    }
    return mid;
}

bool MqttClient::wait_for_room(std::size_t max_messages, std::size_t max_bytes,
                               std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true only if there is room and the client is still connected. A timeout or a
    // disconnect returns false.
    return acknowledged_some_.wait_until(lock, until, [&] {
        return !connected() || (in_flight_.size() < max_messages && in_flight_bytes_ < max_bytes);
    }) && connected();
}

std::vector<int> MqttClient::take_acknowledged()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> taken;
    // Includes the ids of every publish the library reported, QoS 0 included.
    taken.swap(acknowledged_);
    return taken;
}

std::vector<MqttClient::Note> MqttClient::take_notes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Note> taken;
    taken.swap(notes_);
    return taken;
}

void MqttClient::goodbye(const std::string& topic, const std::string& payload, int wait_ms)
{
    // The retained final state is published, then the loop polls every 10 ms, for up to wait_ms,
    // until nothing is in flight.
    if (connected())
        publish(topic, payload, settings_.qos, true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (connected() && std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (in_flight_.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop_connecting();
    mosquitto_disconnect(mosq_);
    // Stopping the network thread before the DISCONNECT went out would
    // leave the broker to publish the will as well.
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisconnectWaitMs);
    while (connected() && std::chrono::steady_clock::now() < gone_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void MqttClient::subscribe(const std::string& topic)
{
    subscribe(topic, Answer());
}

void MqttClient::subscribe(const std::string& topic, Answer answer)
{
    std::lock_guard<std::mutex> lock(messages_mutex_);
    // Kept so that on_connect subscribes again after each new connection. An empty Answer sends
    // matching messages to next_message.
    subscriptions_.push_back({topic, std::move(answer)});
    if (connected())
        mosquitto_subscribe(mosq_, nullptr, topic.c_str(), settings_.qos);
}

std::optional<MqttClient::Message> MqttClient::next_message(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(messages_mutex_);
    // Returns nullopt on timeout, or when leaving with nothing queued; messages already queued are
    // still handed out while leaving.
    if (!message_came_.wait_for(lock, wait, [&] { return !received_.empty() || leaving_.load(); }) ||
        received_.empty())
        return std::nullopt;
    Message m = std::move(received_.front());
    received_.pop_front();
    return m;
}

void MqttClient::on_message(const std::string& topic, std::string payload)
{
    {
        std::unique_lock<std::mutex> lock(messages_mutex_);
        // The first subscription whose filter matches the topic takes the message.
        const auto taker = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
            bool matches = false;
            return mosquitto_topic_matches_sub(s.topic.c_str(), topic.c_str(), &matches) == MOSQ_ERR_SUCCESS &&
                   matches;
        });
        if (taker != subscriptions_.end() && taker->answer) {
            const Answer answer = taker->answer;
            // The lock is released before the answer runs, so the answer can call subscribe
            // without deadlocking on messages_mutex_.
            lock.unlock();
            answer(topic, payload);
            return;
        }
        // Only commands beyond the kWaitingMessages already queued are dropped; the queue itself
        // is never trimmed.
        if (received_.size() >= kWaitingMessages) {
            note(LogLevel::warning, "more than " + std::to_string(kWaitingMessages) +
                                        " commands wait; dropped the one on " + topic);
            return;
        }
        received_.push_back({topic, std::move(payload)});
    }
    message_came_.notify_all();
}

void MqttClient::on_connect(int rc)
{
    // rc 0 is an accepted CONNACK; any other value is the broker's refusal code.
    if (rc == 0) {
        // The news first: a publisher that sees the connection must also see
        // that it is new, or it publishes the retained state once before and
        // once after taking the news.
        new_connection_.store(true);
        connected_.store(true);
        note(LogLevel::notice, "connected to the broker at " + broker_name() + " as " + settings_.client_id);
        // A clean session: the broker forgot the subscription.
        std::lock_guard<std::mutex> lock(messages_mutex_);
        for (const Subscription& s : subscriptions_)
            mosquitto_subscribe(mosq_, nullptr, s.topic.c_str(), settings_.qos);
        return;
    }
    note(LogLevel::warning,
         "the broker at " + broker_name() + " refused the login: " + mosquitto_connack_string(rc) + "; trying again");
}

void MqttClient::on_disconnect(int rc)
{
    // Messages in flight stay with the library, which sends them again on
    // the next connection.
    const bool was = connected_.exchange(false);
    {
        // Under the lock, so that a waiter between its check and its sleep
        // still hears of it.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    acknowledged_some_.notify_all();
    // rc 0 is a disconnect this client asked for, and while leaving nothing more is logged.
    if (leaving_.load() || rc == 0)
        return;
    if (was)
        note(LogLevel::warning, "lost the broker at " + broker_name() + "; reconnecting, meanwhile kept in the outbox");
    else if (rc == MOSQ_ERR_KEEPALIVE)
        // The library gives a login that is never answered a keep-alive.
        note(LogLevel::warning, "the broker at " + broker_name() + " took the connection but did not answer the login "
                                "within " + std::to_string(settings_.keepalive_s) + " s; trying again");
}

void MqttClient::on_publish(int mid)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        acknowledged_.push_back(mid);
        const auto it = in_flight_.find(mid);
        if (it != in_flight_.end()) {
            in_flight_bytes_ -= it->second;
            in_flight_.erase(it);
        } else if (settings_.qos > 0) {
            // An acknowledgement for an id that publish has not recorded yet is remembered so that
            // publish does not count it as in flight.
            early_acks_.insert(mid);
        }
    }
    acknowledged_some_.notify_all();
}

void MqttClient::note(LogLevel level, const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A broker that stays away or keeps refusing gets one line, not one per
    // attempt.
    if (line == last_note_)
        return;
    last_note_ = line;
    notes_.push_back({level, line});
}

}  // namespace xk83t_host
