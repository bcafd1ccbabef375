/*
 * Turns MQTT write requests into register writes and publishes their outcomes. parse_write_command
 * reads the device from the topic, checks and parses the JSON payload, and yields either a filled
 * WriteRequest or an error; write_result_payload builds the answer. MqttCommands subscribes on
 * construction, then a thread of its own asks next_message every 200 ms and answers one message at
 * a time: parse, submit, wait for the write, publish the result not retained. The destructor sets
 * leaving_ and joins, so a request already in hand finishes first.
 */
#include "mqtt_commands.h"

#include "shared/outside_text.h"

#include <json/reader.h>

#include <memory>
#include <sstream>

namespace xk83t_host {

namespace {

// How long run() waits for a message before it looks at leaving_ again, so the destructor waits at
// most this long beyond the request in hand.
constexpr std::chrono::milliseconds kLookEvery{200};
// The longest payload taken: a request is one small object.
constexpr std::size_t kLongestPayload = 4096;
constexpr std::size_t kLongestRequestId = 100;

}  // namespace

// Each early return leaves the rest of the command at its defaults; once data_id is set, answer()
// can publish the refusal on that device's result topic.
MqttWriteCommand parse_write_command(const MqttTopics& topics, const std::string& topic, const std::string& payload)
{
    MqttWriteCommand command;
    command.data_id = topics.device_named(topic, kWriteSetTopic);
    if (!command.data_id) {
        command.error = "the topic names no device";
        return command;
    }
    command.request.data_id = *command.data_id;
    // Checked before parsing, so an oversized payload is never read at all.
    if (payload.size() > kLongestPayload) {
        command.error = "the payload is over " + std::to_string(kLongestPayload) + " bytes";
        return command;
    }
    Json::CharReaderBuilder builder;
    // A key given twice or text after the object fails the parse instead of one value quietly
    // winning.
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    // A request is one flat object: deeper nesting is refused, never a
    // thread's stack.
    builder["stackLimit"] = 4;
    Json::Value body;
    std::string errors;
    std::istringstream in(payload);
    bool parsed = false;
    // The reader may throw instead of returning false; both cases end in errors.
    try {
        parsed = Json::parseFromStream(builder, in, &body, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    if (!parsed || !body.isObject()) {
        command.error = parsed ? "the payload must be a JSON object"
                               : "the payload is not JSON: " + errors.substr(0, errors.find('\n'));
        return command;
    }
    // request_id is checked first: when it is faulty it stays empty and its fault becomes the
    // error; otherwise the rest of the body goes to write_request_fault together with
    // command.request.
    const std::string id_fault = text_member_fault(body["request_id"], "request_id", kLongestRequestId, true);
    command.request_id = id_fault.empty() ? body["request_id"].asString() : std::string();
    command.error = id_fault.empty() ? write_request_fault(body, {"request_id"}, command.request) : id_fault;
    // Done on refusals too: a "by" of "operator" becomes "MQTT, operator".
    command.request.by = "MQTT, " + command.request.by;
    return command;
}

// Echoes the request as read, even when it was refused, so the sender can match the answer by
// request_id.
std::string write_result_payload(const MqttWriteCommand& command, const WriteResult& result)
{
    Json::Value body(Json::objectValue);
    body["request_id"] = command.request_id;
    body["device"] = command.request.data_id;
    body["register"] = command.request.first_register;
    Json::Value values(Json::arrayValue);
    for (std::uint16_t v : command.request.values)
        values.append(v);
    body["values"] = values;
    body["outcome"] = verdict_name(result.verdict);
    if (!result.detail.empty())
        body["detail"] = result.detail;
    return compact_json(body);
}

MqttCommands::MqttCommands(MqttClient& client, MqttTopics topics, int qos, WriteSubmitter submit, Note note)
    : client_(client), topics_(std::move(topics)), qos_(qos), submit_(std::move(submit)), note_(std::move(note))
{
    // Subscribed before the thread starts, so the first request already has a reader.
    client_.subscribe(topics_.write_requests());
    thread_ = std::thread([this] { run(); });
}

MqttCommands::~MqttCommands()
{
    // run() sees the flag at its next look, at most kLookEvery after the request in hand is
    // answered.
    leaving_.store(true);
    thread_.join();
}

void MqttCommands::run()
{
    while (!leaving_.load()) {
        const std::optional<MqttClient::Message> message = client_.next_message(kLookEvery);
        if (message)
            answer(message->topic, message->payload);
    }
}

void MqttCommands::answer(const std::string& topic, const std::string& payload)
{
    const MqttWriteCommand command = parse_write_command(topics_, topic, payload);
    // Without a device there is no result topic to answer on, so only the log hears of it.
    if (!command.data_id) {
        note_(LogLevel::warning, "a write request on " + terminal_text(topic) + " names no device; ignored");
        return;
    }
    WriteResult result;
    if (!command.error.empty()) {
        // Not a write request: refused here, said on the result topic.
        result = {WriteVerdict::refused, command.error};
        note_(LogLevel::warning, "device " + std::to_string(*command.data_id) + ": a write request on MQTT refused: " +
                                     terminal_text(command.error));
    } else {
        try {
            // Blocks this thread until the line has done the write; an exception from the
            // submission becomes a failed outcome with its text.
            result = submit_(command.request).get();
        } catch (const std::exception& e) {
            result = {WriteVerdict::failed, e.what()};
        }
    }
    client_.publish(topics_.write_result(*command.data_id), write_result_payload(command, result), qos_, false);
}

}  // namespace xk83t_host
