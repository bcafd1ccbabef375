#pragma once

// The topics and payloads the host publishes. Subscribers depend on every
// name here: the README lists them.

#include "alarm_table/alarm_table.h"
#include "mqtt/dead_bands.h"

#include <json/value.h>

#include "shared/document_reading.h"
#include "shared/json_text.h"
#include "shared/signal_names.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace xk83t_host {

extern const char* const kOnline;
extern const char* const kOffline;

struct MqttTopics {
    std::string prefix;

    std::string gateway_status(const std::string& client_id) const;
    std::string device_status(unsigned data_id) const;
    std::string document(unsigned data_id) const;
    std::string value(unsigned data_id, const std::string& member) const;
    // The state layout's: every member, and what moved since.
    std::string state(unsigned data_id) const;
    std::string changes(unsigned data_id) const;
    // Asks for a device's whole picture, every device's.
    std::string picture_requests() const;
    // The data id in a topic PREFIX/N/REST; none when the topic is not one.
    std::optional<unsigned> device_named(const std::string& topic, const std::string& rest) const;
    std::string alarm_events(unsigned data_id) const;
    std::string active_alarms(unsigned data_id) const;
    // Register writes asked for, every device's, and their outcomes.
    std::string write_requests() const;
    std::string write_result(unsigned data_id) const;
};

// The segment that follows the prefix in a write request's topic, and the
// rest after the device's data id.
constexpr const char* kWriteSetTopic = "write/set";
constexpr const char* kWriteResultTopic = "write/result";
constexpr const char* kPictureRequestTopic = "get";

// "2024-03-05T08:00:00+01:00", in the gateway's time zone.
std::string iso8601_time(std::time_t at);
// One line of JSON, no line break.
std::string compact_json(const Json::Value& value);

// The display document as P/N/document carries it: the same JSON values as
// control code 801 gives, written compactly: names in UTF-8 as they are,
// not as \u escapes; reals as shortest_json_number writes them. About half
// the plug-in's text. A text that is not JSON goes as it is.
std::string document_payload(const std::string& document_text);

// {"seq":..,"time":..,"kind":"raise|clear|report","id":..,"name":..,"value":..,"text":..,"level":..}
std::string alarm_event_payload(const AlarmEvent& event, std::time_t at);
// [{"id":..,"level":..,"name":..,"value":..,"text":..}, ...]
std::string active_alarms_payload(const std::vector<ActiveAlarm>& alarms);

// The last value published per display document member of one device.
class PublishedValues {
public:
    // Takes a member's signal number and JSON text; false when it cannot
    // take more now: that member and the rest wait for the next call.
    using Publish = std::function<bool(SignalId id, const std::string& text)>;

    // Hands on the members whose value changed (by more than its dead band,
    // for a real) since it was last published, or every member when all is
    // set, counting each as published once taken. True when all were taken.
    bool publish_changes(const DocumentReading& document, const DeadBands& dead_bands, bool all,
                         const Publish& publish);
    // The members as last published, for a new connection.
    bool publish_everything(const Publish& publish) const;
    // A member's JSON as last published, its number as short as reads
    // back the same; empty when none was.
    std::string shortest_json(SignalId id) const;
    // Every member published, by signal number.
    std::vector<SignalId> members() const;
    bool empty() const;

private:
    enum class Kind : std::uint8_t { None, Real, Other };
    // By the member's signal number: every device of a host has the same
    // members, so a device keeps values, not copies of their names. Reals
    // (nearly every member) as numbers; the rest as their JSON text.
    std::vector<Kind> kinds_;
    std::vector<double> reals_;
    std::unordered_map<SignalId, std::string> others_;
};

}  // namespace xk83t_host
