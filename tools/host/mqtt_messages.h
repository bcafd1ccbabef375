#pragma once

// The topics and payloads the host publishes. Subscribers depend on every
// name here: the README lists them.

#include "alarm_table.h"

#include <json/value.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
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
    std::string alarm_events(unsigned data_id) const;
    std::string active_alarms(unsigned data_id) const;
};

// "2024-03-05T08:00:00+01:00", in the gateway's time zone.
std::string iso8601_time(std::time_t at);
// One line of JSON, no line break.
std::string compact_json(const Json::Value& value);

// {"seq":..,"time":..,"kind":"raise|clear|report","id":..,"name":..,"value":..,"text":..,"level":..}
std::string alarm_event_payload(const AlarmEvent& event, std::time_t at);
// [{"id":..,"level":..,"name":..,"value":..,"text":..}, ...]
std::string active_alarms_payload(const std::vector<ActiveAlarm>& alarms);

// The last value published per display document member of one device.
class PublishedValues {
public:
    // Members whose value changed (by more than its dead band, for a number)
    // since it was last published, or every member when all is set, with
    // their JSON text. Counts them as published.
    std::vector<std::pair<std::string, std::string>> changes(const Json::Value& document,
                                                             const std::map<std::string, double>& dead_bands,
                                                             bool all);
    // The members as last published, for a new connection.
    std::vector<std::pair<std::string, std::string>> everything() const;

private:
    // By the member's signal number: every device of a host has the same
    // members, so a device keeps values, not copies of their names.
    std::vector<std::optional<Json::Value>> last_;
};

}  // namespace xk83t_host
