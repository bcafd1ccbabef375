/*
 * Test helpers that run a real mosquitto broker and MQTT clients on loopback. They also turn the
 * host's `--json` output into the payloads it should publish. A Broker writes its configuration
 * into the scratch folder, then starts and stops the broker as a child process. Port readiness
 * decides when it is up. A Subscriber records every delivered message under a mutex, since
 * libmosquitto's network thread fills it while the test reads. publish_once and
 * retained_for_a_late_subscriber add one-off clients, and the JSON helpers compare printed
 * documents with what subscribers receive.
 */
#include "mqtt_support.h"

#include <mqtt/mqtt_messages.h>

#include <csignal>

#include <mosquitto.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace xk83t_mqtt_test {

bool port_open(int port)
{
    // A plain TCP connect that succeeds means the listener is up; any failure, including a failed
    // socket(), yields false.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return open;
}

Broker::Broker(const xk83t_e2e::ScratchDir& dir, const std::string& name, int port, const std::string& extra)
    : dir_(dir), name_(name), port_(port), config_(dir.file(name + ".conf"))
{
    // Run as root, mosquitto would otherwise become the mosquitto user, who
    // cannot read the test's folder.
    const passwd* me = getpwuid(getuid());
    // Anonymous clients are allowed only when the extra lines set no password_file, so a password
    // test really requires logins.
    std::ofstream(config_) << "listener " << port << " 127.0.0.1\n"
                           << "user " << (me ? me->pw_name : "root") << "\n"
                           << (extra.find("password_file") == std::string::npos ? "allow_anonymous true\n" : "")
                           << "persistence false\n"
                           << extra;
    start();
}

Broker::~Broker()
{
    stop();
}

void Broker::start()
{
    process_ = std::make_unique<xk83t_e2e::ChildProcess>(std::vector<std::string>{XK83T_MOSQUITTO_EXE, "-c", config_},
                                                         dir_.file(name_ + ".out"), dir_.file(name_ + ".err"));
    // Blocks until the port accepts connections, up to five seconds; on timeout the broker's
    // stderr goes into the exception text.
    if (!xk83t_e2e::wait_until([&] { return port_open(port_); }, 5s))
        throw std::runtime_error("mosquitto did not start: " + xk83t_e2e::read_file(dir_.file(name_ + ".err")));
}

void Broker::stop()
{
    // The check lets stop run twice, as the destructor does after an explicit stop; pause and
    // resume need a running process.
    if (process_)
        process_->stop(5s);
    process_.reset();
}

void Broker::pause()
{
    process_->send(SIGSTOP);
}

void Broker::resume()
{
    process_->send(SIGCONT);
}

Subscriber::Subscriber(int port, const std::string& filter, const std::string& user, const std::string& password,
                       const std::string& client_id)
{
    mosquitto_lib_init();
    // An empty id lets the library pick one with a clean session; a given id turns clean session
    // off, so the broker keeps the subscription and queues messages across reconnects.
    mosq_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), client_id.empty(), this);
    // Both callbacks run on the network thread started below, which is why every member they touch
    // is guarded by mutex_.
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
        static_cast<Subscriber*>(self)->on_message(
            {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
             m->retain, m->qos});
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<Subscriber*>(self)->on_subscribed();
    });
    if (!user.empty())
        mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the subscriber cannot connect to port " + std::to_string(port));
    // The request is only queued here; the network thread sends it, and the SUBACK sets
    // subscribed_ through the callback.
    mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
    mosquitto_loop_start(mosq_);
    const bool ok = xk83t_e2e::wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return subscribed_;
        },
        5s);
    if (!ok)
        throw std::runtime_error("the subscription was not answered");
}

Subscriber::~Subscriber()
{
    mosquitto_disconnect(mosq_);
    // Not forced: a network thread cancelled while it reads a message
    // leaves that message allocated, which LeakSanitizer reports. Once the
    // disconnection is sent (or the broker is gone) the thread ends.
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Subscriber::on_message(Message m)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(m));
}

void Subscriber::on_subscribed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    subscribed_ = true;
}

std::vector<Message> Subscriber::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> Subscriber::payloads(const std::string& topic) const
{
    std::vector<std::string> found;
    // Filters a copied snapshot, so messages arriving meanwhile are not seen and the lock is not
    // held while comparing.
    for (const Message& m : messages())
        if (m.topic == topic)
            found.push_back(m.payload);
    return found;
}

bool Subscriber::wait_for(const std::string& topic, const std::string& payload, std::chrono::milliseconds limit) const
{
    // Polls snapshots until some message matches both topic and payload exactly, or limit passes.
    return xk83t_e2e::wait_until(
        [&] {
            for (const Message& m : messages())
                if (m.topic == topic && m.payload == payload)
                    return true;
            return false;
        },
        limit);
}

void publish_once(int port, const std::string& topic, const std::string& payload, bool retain)
{
    mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    // A refused connection publishes nothing and reports nothing.
    if (mosquitto_connect(m, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS) {
        mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
        // Up to ten 20 ms loop passes, about 200 ms, let the QoS 1 PUBLISH and its PUBACK go
        // through before disconnecting.
        for (int i = 0; i < 10; ++i)
            mosquitto_loop(m, 20, 1);
        mosquitto_disconnect(m);
    }
    mosquitto_destroy(m);
}

std::string document_of_json_line(const std::string& line)
{
    const std::string id = "\"data_id\":";
    const auto at = line.find(id);
    // Only a line whose first member is data_id, right after the brace, is rewritten; any other
    // line comes back unchanged.
    if (at != 1)
        return line;
    const auto end = line.find_first_of(",}", at);
    // For {"data_id":1,"a":2} the comma is at end, giving {"a":2} plus a newline; {"data_id":1}
    // gives {} plus a newline.
    return "{" + line.substr(line[end] == ',' ? end + 1 : end) + "\n";
}

std::vector<std::string> json_lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("{", 0) == 0)
            lines.push_back(line);
    return lines;
}

std::string published_document(const std::string& json_line)
{
    return xk83t_host::document_payload(document_of_json_line(json_line));
}

std::string published_value(const Json::Value& value)
{
    // Reals take the shortest text that reads back the same; every other type is written compact.
    return value.type() == Json::realValue ? xk83t_host::shortest_json_number(value.asDouble())
                                           : xk83t_host::compact_json(value);
}

std::vector<std::string> published_documents(const std::string& out)
{
    std::vector<std::string> documents;
    for (const std::string& line : json_lines(out))
        documents.push_back(published_document(line));
    return documents;
}

std::map<std::string, Message> retained_for_a_late_subscriber(int port, const std::string& under)
{
    // The broker sends them before anything published after the
    // subscription, so a probe published then marks their end.
    const std::string probe = under + "/probe";
    Subscriber late(port, under + "/#");
    publish_once(port, probe, "end of the retained messages");
    EXPECT_TRUE(late.wait_for(probe, "end of the retained messages", std::chrono::seconds(10)));
    std::map<std::string, Message> kept;
    for (const Message& m : late.messages())
        if (m.topic != probe)
            kept[m.topic] = m;
    return kept;
}

}  // namespace xk83t_mqtt_test
