#pragma once

// Register writes over MQTT, off unless asked for (--mqtt-commands): a
// control system publishes {"register": R, "values": [...], "by": NAME,
// "note": TEXT, "request_id": ID} on PREFIX/N/write/set; the write goes to
// device N's line as any other, and its outcome is published on
// PREFIX/N/write/result, not retained, with the request id. A thread of its
// own takes one request at a time, so that a slow line never holds up
// publishing.

#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_messages.h"
#include "poll/device_write.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace xk83t_host {

// What a write request's topic and payload ask for, or why they are not a
// write request (error set, request_id as far as it could be read).
struct MqttWriteCommand {
    std::optional<unsigned> data_id;  // nothing: the topic names no device
    std::string request_id;
    WriteRequest request;
    std::string error;
};
MqttWriteCommand parse_write_command(const MqttTopics& topics, const std::string& topic, const std::string& payload);

// {"request_id","device","register","values","outcome","detail"}
std::string write_result_payload(const MqttWriteCommand& command, const WriteResult& result);

class MqttCommands {
public:
    using Note = std::function<void(LogLevel, const std::string&)>;

    // Subscribes the client to every device's write/set topic.
    MqttCommands(MqttClient& client, MqttTopics topics, int qos, WriteSubmitter submit, Note note);
    // Waits for the request in hand, at most the line's write.
    ~MqttCommands();
    MqttCommands(const MqttCommands&) = delete;
    MqttCommands& operator=(const MqttCommands&) = delete;

private:
    void run();
    void answer(const std::string& topic, const std::string& payload);

    MqttClient& client_;
    MqttTopics topics_;
    int qos_;
    WriteSubmitter submit_;
    Note note_;
    std::atomic<bool> leaving_{false};
    std::thread thread_;
};

}  // namespace xk83t_host
