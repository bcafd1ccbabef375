#pragma once

// A real broker for the tests: Debian's mosquitto on a free loopback port
// with a configuration the test writes, and a subscriber that keeps every
// message it gets.

#include "../e2e/e2e_support.h"

#include <json/value.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace xk83t_mqtt_test {

using xk83t_e2e::free_port;
// True when something accepts connections on the loopback port.
bool port_open(int port);

class Broker {
public:
    // extra: more lines for its configuration (a bridge, a password file).
    Broker(const xk83t_e2e::ScratchDir& dir, const std::string& name, int port, const std::string& extra = {});
    ~Broker();
    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    void start();
    void stop();
    // SIGSTOP and SIGCONT: connections stay open, nothing is answered.
    void pause();
    void resume();

private:
    const xk83t_e2e::ScratchDir& dir_;
    std::string name_;
    int port_;
    std::string config_;
    std::unique_ptr<xk83t_e2e::ChildProcess> process_;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    int qos = 0;  // as delivered: the lower of the publisher's and the subscription's
};

class Subscriber {
public:
    // Subscribes to filter with QoS 1 and waits for the broker's answer.
    // With a client id the session is kept by the broker (no clean
    // session): what comes while it is away waits for it.
    Subscriber(int port, const std::string& filter, const std::string& user = {}, const std::string& password = {},
               const std::string& client_id = {});
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    std::vector<Message> messages() const;
    // Payloads on this topic, in the order they came.
    std::vector<std::string> payloads(const std::string& topic) const;
    // Waits until a message on topic carries payload.
    bool wait_for(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit) const;

    void on_message(Message m);
    void on_subscribed();

private:
    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    bool subscribed_ = false;
};

// Connects, publishes one message with QoS 1 and disconnects.
void publish_once(int port, const std::string& topic, const std::string& payload, bool retain = false);

// The retained messages a subscriber of UNDER/# that joins now is given,
// by topic.
std::map<std::string, Message> retained_for_a_late_subscriber(int port, const std::string& under = "xk83t");

// A host --json line without the data id it adds: the 801 text again, but
// for the line break FastWriter ends it with.
std::string document_of_json_line(const std::string& line);
std::vector<std::string> json_lines(const std::string& out);
// A --json line's document as P/N/document carries it; the documents a
// --json run printed, each so.
std::string published_document(const std::string& json_line);
std::vector<std::string> published_documents(const std::string& out);
// A document member's value as the host publishes it on its own: a real
// as short as it reads back the same, with its ".0" when whole.
std::string published_value(const Json::Value& value);

}  // namespace xk83t_mqtt_test
