/*
 * Builds every MQTT topic name under a configurable prefix, reads a device's data id back out of
 * an incoming topic, and renders payloads: local ISO 8601 times, the display document compacted in
 * one streaming RapidJSON pass, and alarm events and active alarms as one-line JSON.
 * PublishedValues keeps, per signal number, the last value a Publish callback accepted, with reals
 * as numbers and other members as their JSON text. publish_changes offers only members that moved
 * beyond their dead band and records each one only after the callback takes it;
 * publish_everything, shortest_json, members and empty read that record back.
 */
#include "mqtt_messages.h"

#include "history/alarm_log.h"
#include "shared/json_text.h"
#include "shared/signal_names.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>


#include <algorithm>
#include <cmath>

namespace xk83t_host {

const char* const kOnline = "online";
const char* const kOffline = "offline";

namespace {

// Joins PREFIX/N/REST: prefix "xk83t", data id 7 and rest "status" give "xk83t/7/status".
std::string device_topic(const std::string& prefix, unsigned data_id, const char* rest)
{
    return prefix + "/" + std::to_string(data_id) + "/" + rest;
}

// The log's words for an event, as its subscribers know them.
const char* event_kind(AlarmEvent::Kind kind)
{
    switch (kind) {
    case AlarmEvent::Kind::Raised:
        return "raise";
    case AlarmEvent::Kind::Cleared:
        return "clear";
    case AlarmEvent::Kind::Report:
        return "report";
    }
    // Reached only for a value outside the three listed kinds, which then goes out with an empty
    // kind.
    return "";
}

}  // namespace

std::string MqttTopics::gateway_status(const std::string& client_id) const
{
    return prefix + "/gateway/" + client_id + "/status";
}

std::string MqttTopics::device_status(unsigned data_id) const
{
    return device_topic(prefix, data_id, "status");
}

std::string MqttTopics::document(unsigned data_id) const
{
    return device_topic(prefix, data_id, "document");
}

std::string MqttTopics::value(unsigned data_id, const std::string& member) const
{
    return device_topic(prefix, data_id, "values/") + member;
}

std::string MqttTopics::state(unsigned data_id) const
{
    return device_topic(prefix, data_id, "state");
}

std::string MqttTopics::changes(unsigned data_id) const
{
    return device_topic(prefix, data_id, "changes");
}

std::string MqttTopics::picture_requests() const
{
    // The + wildcard matches exactly one topic level, so one subscription takes PREFIX/N/get for
    // every data id N.
    return prefix + "/+/" + kPictureRequestTopic;
}

std::optional<unsigned> MqttTopics::device_named(const std::string& topic, const std::string& rest) const
{
    const std::string head = prefix + "/";
    const std::string tail = "/" + rest;
    // Traced: prefix "xk83t", rest "write/set" and topic "xk83t/7/write/set" give head "xk83t/",
    // tail "/write/set" and id "7"; the strict size test also rejects a topic with nothing between
    // head and tail.
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    const std::string id = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    // The id as the gateway writes it and no other spelling ("01" is not
    // device 1): a broker's access list that names P/1/write/set must be
    // the only way to that device's writes.
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos ||
        (id.size() > 1 && id[0] == '0') || std::stoull(id) > 4294967295ULL)
        return std::nullopt;
    // The checks above allow only up to ten plain digits no greater than 4294967295, so stoull
    // cannot throw here.
    return static_cast<unsigned>(std::stoull(id));
}

std::string MqttTopics::alarm_events(unsigned data_id) const
{
    return device_topic(prefix, data_id, "alarms/event");
}

std::string MqttTopics::active_alarms(unsigned data_id) const
{
    return device_topic(prefix, data_id, "alarms/active");
}

std::string MqttTopics::write_requests() const
{
    return prefix + "/+/" + kWriteSetTopic;
}

std::string MqttTopics::write_result(unsigned data_id) const
{
    return device_topic(prefix, data_id, kWriteResultTopic);
}

std::string iso8601_time(std::time_t at)
{
    std::tm parts{};
    localtime_r(&at, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts);
    // strftime's offset is +hhmm; ISO 8601's extended form is +hh:mm.
    std::string result = text;
    // With "+0100" at the end, inserting before the last two characters gives "+01:00"; the size
    // test leaves a short result as it is.
    if (result.size() >= 5)
        result.insert(result.size() - 2, ":");
    return result;
}

std::string compact_json(const Json::Value& value)
{
    return json_text(value);
}

namespace {

// RapidJSON's writer, with reals written as the state writes them.
class CompactWriter : public rapidjson::Writer<rapidjson::StringBuffer> {
public:
    using Writer::Writer;
    // The reader below is a template on its handler's type, so it calls this hiding, non-virtual
    // Double for each real.
    bool Double(double value)
    {
        const std::string text = shortest_json_number(value);
        return RawValue(text.data(), text.size(), rapidjson::kNumberType);
    }
};

}  // namespace

std::string document_payload(const std::string& document_text)
{
    rapidjson::StringBuffer out;
    out.Reserve(document_text.size());
    CompactWriter writer(out);
    rapidjson::Reader reader;
    // The reader streams each value straight into the writer without building a tree; full
    // precision keeps reals exact, and the iterative flag parses without recursion however deeply
    // the text nests.
    rapidjson::MemoryStream in(document_text.data(), document_text.size());
    // On a parse error, or input that ends before its top value closes, the original text goes out
    // instead of the partial output.
    if (!reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(in, writer) ||
        !writer.IsComplete())
        return document_text;
    return std::string(out.GetString(), out.GetSize());
}

std::string alarm_event_payload(const AlarmEvent& event, std::time_t at)
{
    const LoggedAlarm logged = logged_alarm_of(event);
    Json::Value o(Json::objectValue);
    o["seq"] = Json::UInt64(event.seq);
    o["time"] = iso8601_time(at);
    o["kind"] = event_kind(event.kind);
    o["id"] = event.id;
    o["name"] = logged.name;
    o["value"] = logged.value;
    o["text"] = logged.text;
    o["level"] = event.level;
    return compact_json(o);
}

std::string active_alarms_payload(const std::vector<ActiveAlarm>& alarms)
{
    Json::Value list(Json::arrayValue);
    for (const ActiveAlarm& alarm : alarms) {
        // An active alarm is dressed as a raise with zero numbers only so that logged_alarm_of
        // yields its name, value and text; the list keeps the order of alarms.
        AlarmEvent as_raise{AlarmEvent::Kind::Raised, 0, alarm.id, alarm.level, alarm.details, 0};
        const LoggedAlarm logged = logged_alarm_of(as_raise);
        Json::Value o(Json::objectValue);
        o["id"] = alarm.id;
        o["level"] = alarm.level;
        o["name"] = logged.name;
        o["value"] = logged.value;
        o["text"] = logged.text;
        list.append(o);
    }
    return compact_json(list);
}

bool PublishedValues::publish_changes(const DocumentReading& document, const DeadBands& dead_bands, bool all,
                                      const Publish& publish)
{
    for (const DocumentMember& member : document.members) {
        const SignalId id = member.id;
        if (id >= kinds_.size()) {
            // Grows to at least signal_count() entries, not just to id + 1; new slots start as
            // None, never published.
            const std::size_t size = std::max<std::size_t>(id + 1, signal_count());
            kinds_.resize(size, Kind::None);
            reals_.resize(size);
        }
        const bool real = member.kind == DocumentMember::Kind::Real;
        const double now = real ? real_of(document, member) : 0;
        // Known only when not forced and last published with the same kind, so a member that
        // switches between real and other is published anew.
        const bool known = !all && kinds_[id] == (real ? Kind::Real : Kind::Other);
        if (known && real) {
            const double before = reals_[id];
            if (before == now)
                continue;
            const double band = dead_bands.of(id);
            // The band is measured from the last published value, not the last reading: with band
            // 0.5 and 20.0 published, 20.3 is held back, while a later 20.6 goes out.
            if (band > 0 && std::fabs(now - before) < band)
                continue;
        }
        std::string text = json_of(document, member);
        if (known && !real && others_.at(id) == text)
            continue;
        // A refusal leaves this member unrecorded and the rest unvisited, so the next call offers
        // them again.
        if (!publish(id, text))
            return false;
        if (real) {
            kinds_[id] = Kind::Real;
            reals_[id] = now;
            // Drops any text kept from when this member was not a real, so each member lives in
            // one store only.
            others_.erase(id);
        } else {
            kinds_[id] = Kind::Other;
            others_[id] = std::move(text);
        }
    }
    return true;
}

bool PublishedValues::publish_everything(const Publish& publish) const
{
    for (SignalId id = 0; id < kinds_.size(); ++id) {
        if (kinds_[id] == Kind::None)
            continue;
        // Walks in signal order and stops at the first refusal.
        const bool taken = kinds_[id] == Kind::Real ? publish(id, shortest_json_number(reals_[id]))
                                                    : publish(id, others_.at(id));
        if (!taken)
            return false;
    }
    return true;
}

std::string PublishedValues::shortest_json(SignalId id) const
{
    // An id never seen, or seen but never published, gives empty text.
    if (id >= kinds_.size())
        return {};
    switch (kinds_[id]) {
    case Kind::None:
        break;
    case Kind::Real:
        return shortest_json_number(reals_[id]);
    case Kind::Other:
        return others_.at(id);
    }
    return {};
}

bool PublishedValues::empty() const
{
    return std::none_of(kinds_.begin(), kinds_.end(), [](Kind k) { return k != Kind::None; });
}

std::vector<SignalId> PublishedValues::members() const
{
    std::vector<SignalId> ids;
    for (SignalId id = 0; id < kinds_.size(); ++id)
        if (kinds_[id] != Kind::None)
            ids.push_back(id);
    return ids;
}

}  // namespace xk83t_host
