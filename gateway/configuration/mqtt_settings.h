#pragma once

// Where and how the host publishes over MQTT: the broker, who it logs in
// as, the topic prefix, and the outbox's bounds. From the command line, the
// host configuration's "mqtt" object, or both (the command line wins).

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

namespace xk83t_host {

struct MqttBroker {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// How a device's values go out. State: the whole picture in one retained
// JSON object, sent on a cadence and on request, and the members that moved
// since then in another, each cycle something moved. Values: one retained
// topic per member and the document every cycle, as the first versions did;
// kept for one release for subscribers that have not moved yet.
enum class MqttLayout { State, Values };
// How Home Assistant's discovery configurations go out. Device: one retained
// configuration per device, its entities as its components (Home Assistant
// 2024.12 and later). Entity: one per entity, as before, for earlier Home
// Assistants.
enum class DiscoveryForm { Device, Entity };
// The longest cadence of the whole picture: a day.
constexpr int kLongestFullEveryS = 24 * 3600;

// A dead band's key that starts with this names the end of members' names
// ("*电流": every current), not one member (mqtt/dead_bands.h).
inline constexpr char kDeadBandAnyStart = '*';

struct MqttSettings {
    MqttBroker broker;  // an empty host: no MQTT
    std::string cafile;
    std::string client_id;  // empty: "xk83t-" and the machine's name
    std::string prefix = "xk83t";
    std::string credentials;  // a file: the user on its first line, the password on its second
    std::string user;
    std::string password;
    // A slow serial plant takes seconds per cycle; the broker notices a
    // vanished gateway within 1.5 keep-alives.
    int keepalive_s = 60;
    int qos = 1;
    // Failed cycles in a row after which a device is reported offline.
    int offline_after = 3;
    bool discovery = false;
    DiscoveryForm discovery_form = DiscoveryForm::Device;
    // Register writes taken from P/N/write/set (mqtt/mqtt_commands.h).
    bool commands = false;
    std::string outbox;  // empty: the history file, or default_outbox_file() without one
    std::int64_t outbox_max_bytes = 256LL * 1024 * 1024;
    double outbox_max_hours = 7 * 24;
    // Per display member, or per end of members' names ("*电流"): a change
    // smaller than this is not published.
    std::map<std::string, double> dead_bands;
    MqttLayout layout = MqttLayout::State;
    // State: how often the whole picture (state and document) goes out
    // without being asked for; 0: only at start, on request and after a
    // reconnection.
    int full_every_s = 60;

    bool enabled() const { return !broker.host.empty(); }
};

// "state" or "values"; throws std::invalid_argument naming the choices
// (the caller names the option).
MqttLayout parse_mqtt_layout(const std::string& name);

// "device" or "entity"; throws std::invalid_argument naming the choices
// (the caller names the option).
DiscoveryForm parse_discovery_form(const std::string& name);

// In the working folder, one per client id: two gateways started in one
// folder must not send each other's messages.
std::string default_outbox_file(const std::string& client_id);

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (1883 and 8883 by default);
// throws std::invalid_argument naming what is wrong.
MqttBroker parse_mqtt_url(const std::string& url);

// Fills user and password from settings.credentials; throws
// std::invalid_argument when the file cannot be read or has no user.
void read_mqtt_credentials(MqttSettings& settings);

// The host configuration's "mqtt" object; relative paths are taken from
// folder. Throws std::runtime_error naming the key.
MqttSettings mqtt_settings_of(const Json::Value& object, const std::string& folder);

// Checks the numbers and reads the credentials; throws std::invalid_argument.
void complete_mqtt_settings(MqttSettings& settings);

}  // namespace xk83t_host
