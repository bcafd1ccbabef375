/*
 * Declares the --mqtt* command-line options and merges the ones given over settings from the host
 * configuration. mqtt_options binds each option to a field of MqttOptionValues; after Boost has
 * parsed the command line, mqtt_settings copies over only the options present in the variables
 * map, range-checking numbers and prefixing parser errors with the option's name. It then refuses
 * stray options when MQTT is not enabled, completes the settings, and checks that the prefix, the
 * client id and the longest topics they make fit what an MQTT broker accepts. Every failure is a
 * std::invalid_argument.
 */
#include "mqtt_options.h"

#include "mqtt/mqtt_messages.h"

#include <mosquitto.h>

#include <climits>

#include <stdexcept>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

// MQTT gives every string, a topic or the client id, a two-byte length.
constexpr std::size_t kMqttLongestString = 65535;
// Topics that begin with it are the broker's own ($SYS/...): a broker drops
// what a client publishes there.
constexpr char kBrokerTopicMark = '$';

// What the broker would refuse or drop without a word, refused at start.
void check_mqtt_names(const MqttSettings& s)
{
    // Each message names both the option and its configuration key, since the value may have come
    // from either.
    const std::string prefix = "--mqtt-prefix (prefix in a configuration's \"mqtt\") ";
    // An empty prefix passes this test.
    if (!s.prefix.empty() && s.prefix[0] == kBrokerTopicMark)
        throw std::invalid_argument(prefix + "cannot begin with $: such topics are the broker's own, and it drops "
                                             "what a client publishes there");
    const std::string client_id = "--mqtt-client-id (client_id in a configuration's \"mqtt\") ";
    if (s.client_id.size() > kMqttLongestString)
        throw std::invalid_argument(client_id + "is " + std::to_string(s.client_id.size()) +
                                    " bytes; MQTT allows " + std::to_string(kMqttLongestString));
    // The length test runs first, so casting the size to int cannot overflow.
    if (mosquitto_validate_utf8(s.client_id.data(), static_cast<int>(s.client_id.size())) != MOSQ_ERR_SUCCESS)
        throw std::invalid_argument(client_id + "must be UTF-8 without control characters");
    // The longest topics the gateway makes from them, but for the display
    // members' names: the gateway's status and the largest data id's.
    const MqttTopics topics{s.prefix};
    // UINT_MAX, 4294967295, is the longest data id in digits, and alarms/active is the longest
    // fixed rest among the device topics built from a data id alone.
    for (const std::string& topic : {topics.gateway_status(s.client_id), topics.active_alarms(UINT_MAX)})
        if (topic.size() > kMqttLongestString)
            throw std::invalid_argument("the MQTT prefix and client id make topics " + std::to_string(topic.size()) +
                                        " bytes long; MQTT allows " + std::to_string(kMqttLongestString));
    // Checked after the topic lengths, which hold the prefix below 65536 bytes, so the size fits
    // the int this call takes.
    if (mosquitto_validate_utf8(s.prefix.data(), static_cast<int>(s.prefix.size())) != MOSQ_ERR_SUCCESS)
        throw std::invalid_argument(prefix + "must be UTF-8 without control characters");
}

}  // namespace

po::options_description mqtt_options(MqttOptionValues& v)
{
    // Default settings, read only for the defaults shown in the help text.
    const MqttSettings d;
    po::options_description o("MQTT");
    // Each valued option writes into v when parsed; --mqtt-discovery and --mqtt-commands take no
    // value and count only by being given.
    o.add_options()
        ("mqtt", po::value(&v.url), "publish to this broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")
        ("mqtt-cafile", po::value(&v.cafile), "mqtts: the CA certificate the broker's is checked against")
        ("mqtt-client-id", po::value(&v.client_id), "the client id (default: xk83t- and this machine's name)")
        ("mqtt-prefix", po::value(&v.prefix), ("the topics' first level (default: " + d.prefix + ")").c_str())
        ("mqtt-credentials", po::value(&v.credentials), "a file: the user on its first line, the password on its second")
        ("mqtt-keepalive-s", po::value(&v.keepalive_s), ("keep-alive in seconds (default: " +
                                                           std::to_string(d.keepalive_s) + ")").c_str())
        ("mqtt-qos", po::value(&v.qos), "QoS of every message, 0 to 2 (default: 1)")
        ("mqtt-offline-after", po::value(&v.offline_after),
         ("failed cycles in a row after which a device is offline (default: " + std::to_string(d.offline_after) +
          ")").c_str())
        ("mqtt-topics", po::value(&v.topics), "state: each device's values as one JSON state and its changes "
                                              "(default); values: one topic per member and the document every cycle, "
                                              "as before (kept for one release)")
        ("mqtt-full-every-s", po::value(&v.full_every_s),
         ("state: how often the whole state and the document go out, in seconds; 0: only at start, on request and "
          "after a reconnection (default: " + std::to_string(d.full_every_s) + ")").c_str())
        ("mqtt-discovery", "publish Home Assistant discovery configurations")
        ("mqtt-discovery-form", po::value(&v.discovery_form),
         "device: one configuration per device, for Home Assistant 2024.12 and later (default); entity: one per "
         "entity, for earlier versions")
        ("mqtt-commands", "take register writes from PREFIX/N/write/set (answered on PREFIX/N/write/result)")
        ("mqtt-outbox", po::value(&v.outbox), "the outbox's SQLite file (default: the history file, or "
                                              "xk83t-mqtt-CLIENT_ID.db in the working folder without one)")
        ("mqtt-outbox-mb", po::value(&v.outbox_mb), "the outbox's largest size in MB (default: 256)")
        ("mqtt-outbox-hours", po::value(&v.outbox_hours), "the oldest message the outbox keeps (default: 168)");
    return o;
}

MqttSettings mqtt_settings(const MqttOptionValues& v, const po::variables_map& given, MqttSettings s)
{
    // Only options actually given override s, which starts as the configured settings, so a
    // configured value stands unless the command line names it.
    if (given.count("mqtt"))
        s.broker = parse_mqtt_url(v.url);
    if (given.count("mqtt-cafile"))
        s.cafile = v.cafile;
    if (given.count("mqtt-client-id"))
        s.client_id = v.client_id;
    if (given.count("mqtt-prefix"))
        s.prefix = v.prefix;
    if (given.count("mqtt-credentials"))
        s.credentials = v.credentials;
    if (given.count("mqtt-outbox"))
        s.outbox = v.outbox;
    if (given.count("mqtt-keepalive-s")) {
        // 65535 is the largest keep-alive that MQTT's two-byte field carries.
        if (v.keepalive_s < 5 || v.keepalive_s > 65535)
            throw std::invalid_argument("--mqtt-keepalive-s must be 5 to 65535");
        s.keepalive_s = v.keepalive_s;
    }
    if (given.count("mqtt-qos")) {
        if (v.qos < 0 || v.qos > 2)
            throw std::invalid_argument("--mqtt-qos must be 0, 1 or 2");
        s.qos = v.qos;
    }
    if (given.count("mqtt-offline-after")) {
        if (v.offline_after < 1)
            throw std::invalid_argument("--mqtt-offline-after must be at least 1");
        s.offline_after = v.offline_after;
    }
    if (given.count("mqtt-topics")) {
        try {
            // The parser's message gets the option's name in front, so the error says which option
            // was wrong.
            s.layout = parse_mqtt_layout(v.topics);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("--mqtt-topics ") + e.what());
        }
    }
    if (given.count("mqtt-full-every-s")) {
        // 0 is allowed and, per the help text, means full publications only at start, on request
        // and after a reconnection.
        if (v.full_every_s < 0 || v.full_every_s > kLongestFullEveryS)
            throw std::invalid_argument("--mqtt-full-every-s must be 0 to " + std::to_string(kLongestFullEveryS));
        s.full_every_s = v.full_every_s;
    }
    if (given.count("mqtt-discovery"))
        s.discovery = true;
    if (given.count("mqtt-discovery-form")) {
        try {
            s.discovery_form = parse_discovery_form(v.discovery_form);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("--mqtt-discovery-form ") + e.what());
        }
    }
    if (given.count("mqtt-commands"))
        s.commands = true;
    if (given.count("mqtt-outbox-mb"))
        s.outbox_max_bytes = static_cast<std::int64_t>(v.outbox_mb * 1024 * 1024);
    if (given.count("mqtt-outbox-hours"))
        s.outbox_max_hours = v.outbox_hours;
    // Tested on the merged settings, so these options are refused only when the merged settings
    // are not enabled; a configuration that enables MQTT lets them through without --mqtt.
    if (!s.enabled()) {
        for (const char* name : {"mqtt-cafile", "mqtt-client-id", "mqtt-prefix", "mqtt-credentials", "mqtt-outbox",
                                 "mqtt-keepalive-s", "mqtt-qos", "mqtt-offline-after", "mqtt-discovery",
                                 "mqtt-discovery-form", "mqtt-commands", "mqtt-outbox-mb", "mqtt-outbox-hours",
                                 "mqtt-topics", "mqtt-full-every-s"})
            if (given.count(name))
                throw std::invalid_argument(std::string("--") + name + " needs --mqtt URL");
    }
    // Names are checked after completion, so the checks see the client id and prefix as they are
    // returned, defaults included.
    complete_mqtt_settings(s);
    if (s.enabled())
        check_mqtt_names(s);
    return s;
}

}  // namespace xk83t_host
