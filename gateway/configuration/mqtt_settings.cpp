/*
 * Builds MqttSettings from text. parse_mqtt_url splits a broker URL into host, port and TLS.
 * mqtt_settings_of reads the configuration's "mqtt" object key by key through JsonFields and
 * refuses keys it never asked for. complete_mqtt_settings, which does nothing while no broker host
 * is set, checks the prefix and client id, fills a missing client id from the machine's name, and
 * reads the credentials file last.
 */
#include "mqtt_settings.h"

#include "configuration/json_fields.h"
#include "configuration/option_ranges.h"

#include <common/arguments.h>

#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace xk83t_host {

namespace {

constexpr int kMqttPort = 1883;
constexpr int kMqttTlsPort = 8883;

// Empty and absolute paths stay as they are. Anything else is joined to folder with no separator
// added, so folder "/etc/xk83t/" and "ca.pem" give "/etc/xk83t/ca.pem".
std::string in_folder(const std::string& folder, const std::string& path)
{
    return path.empty() || path[0] == '/' ? path : folder + path;
}

std::string machine_name()
{
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the last byte
    // stays a terminator even if the name is cut. A failure or an empty name falls back to
    // "gateway".
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "gateway";
    return name;
}

}  // namespace

std::string default_outbox_file(const std::string& client_id)
{
    return "xk83t-mqtt-" + client_id + ".db";
}

MqttBroker parse_mqtt_url(const std::string& url)
{
    MqttBroker broker;
    std::string rest;
    // rfind at position 0 tests only for the prefix. The scheme alone chooses TLS, and with it the
    // default port.
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        broker.tls = true;
    } else {
        throw std::invalid_argument("--mqtt " + url + ": give mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    }
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos)
        throw std::invalid_argument("--mqtt " + url + ": give mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
    // A bracketed address with nothing after the bracket, such as "[::1]", is a host on its own
    // and loses its brackets. Without brackets, any colon means a port follows, so a bare IPv6
    // address must be bracketed. Everything else goes to parse_host_port, whose message is
    // prefixed with the URL.
    const bool bracketed = rest[0] == '[';
    const bool host_only = bracketed ? rest.back() == ']' : rest.find(':') == std::string::npos;
    if (host_only) {
        broker.host = bracketed ? rest.substr(1, rest.size() - 2) : rest;
        broker.port = broker.tls ? kMqttTlsPort : kMqttPort;
    } else {
        try {
            const auto where = xk83t_tools::parse_host_port(rest);
            broker.host = where.host;
            broker.port = where.port;
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("--mqtt " + url + ": " + e.what());
        }
    }
    // Catches cases such as "[]", which leaves an empty host, and an explicit port 0.
    if (broker.host.empty() || broker.port == 0)
        throw std::invalid_argument("--mqtt " + url + ": no host or port 0");
    return broker;
}

MqttLayout parse_mqtt_layout(const std::string& name)
{
    if (name == "state")
        return MqttLayout::State;
    if (name == "values")
        return MqttLayout::Values;
    throw std::invalid_argument("must be state or values");
}

DiscoveryForm parse_discovery_form(const std::string& name)
{
    if (name == "device")
        return DiscoveryForm::Device;
    if (name == "entity")
        return DiscoveryForm::Entity;
    throw std::invalid_argument("must be device or entity");
}

void read_mqtt_credentials(MqttSettings& settings)
{
    if (settings.credentials.empty())
        return;
    std::ifstream in(settings.credentials);
    if (!in)
        throw std::invalid_argument("cannot read the MQTT credentials file " + settings.credentials);
    std::string user, password;
    // A missing second line leaves the password empty. Only bad() counts as a read error, because
    // reading past the end of a one-line file sets just the fail and end flags.
    std::getline(in, user);
    std::getline(in, password);
    if (in.bad())
        throw std::invalid_argument("cannot read the MQTT credentials file " + settings.credentials);
    // Removes a carriage return left by a Windows line ending from either line.
    for (std::string* line : {&user, &password})
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
    if (user.empty())
        throw std::invalid_argument("the MQTT credentials file " + settings.credentials +
                                    " has no user on its first line");
    settings.user = user;
    settings.password = password;
}

MqttSettings mqtt_settings_of(const Json::Value& object, const std::string& folder)
{
    MqttSettings s;
    // A missing "mqtt" object gives the defaults, with MQTT off because the broker host stays
    // empty.
    if (object.isNull())
        return s;
    JsonFields f(object, "mqtt");
    // Each key's default is the current MqttSettings field. A URL error is rethrown as
    // runtime_error naming the key.
    const std::string url = f.text("url", "");
    if (!url.empty()) {
        try {
            s.broker = parse_mqtt_url(url);
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(std::string("mqtt url: ") + e.what());
        }
    }
    s.cafile = in_folder(folder, f.text("cafile", ""));
    s.client_id = f.text("client_id", "");
    s.prefix = f.text("prefix", s.prefix);
    s.credentials = in_folder(folder, f.text("credentials", ""));
    s.keepalive_s = static_cast<int>(f.whole("keepalive_s", s.keepalive_s, 5, 65535));
    s.qos = static_cast<int>(f.whole("qos", s.qos, 0, 2));
    s.offline_after = static_cast<int>(f.whole("offline_after", s.offline_after, 1, 1000000));
    s.discovery = f.flag("discovery", false);
    try {
        s.discovery_form = parse_discovery_form(f.text("discovery_form", "device"));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("mqtt discovery_form ") + e.what());
    }
    s.commands = f.flag("commands", false);
    s.outbox = in_folder(folder, f.text("outbox", ""));
    // Megabytes are checked against the mqtt-outbox-mb row before conversion; 256 gives 256 × 1024
    // × 1024 = 268435456 bytes.
    const double outbox_mb = f.number("outbox_max_mb", 256);
    check_option_range(*option_range("mqtt-outbox-mb"), outbox_mb, "mqtt outbox_max_mb");
    s.outbox_max_bytes = static_cast<std::int64_t>(outbox_mb * 1024 * 1024);
    s.outbox_max_hours = f.number("outbox_max_hours", s.outbox_max_hours);
    check_option_range(*option_range("mqtt-outbox-hours"), s.outbox_max_hours, "mqtt outbox_max_hours");
    try {
        s.layout = parse_mqtt_layout(f.text("topics", "state"));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("mqtt topics ") + e.what());
    }
    s.full_every_s = static_cast<int>(f.whole("full_every_s", s.full_every_s, 0, kLongestFullEveryS));
    // dead_bands is fetched before refuse_unknown so that it counts as a known key. Its members
    // are checked only afterwards.
    const Json::Value& bands = f.raw("dead_bands");
    f.refuse_unknown();
    if (!bands.isNull()) {
        if (!bands.isObject())
            throw std::runtime_error("mqtt dead_bands must be an object");
        for (const std::string& name : bands.getMemberNames()) {
            if (!bands[name].isNumeric() || bands[name].asDouble() < 0)
                throw std::runtime_error("mqtt dead_bands \"" + name + "\" must be a number, 0 or more");
            // Searching from position 1 lets '*' stand only first: "*电流" is kept, while "a*b" is
            // refused.
            if (name.find(kDeadBandAnyStart, 1) != std::string::npos)
                throw std::runtime_error("mqtt dead_bands \"" + name +
                                         "\": a * only at the start, for every member whose name ends in the rest");
            s.dead_bands[name] = bands[name].asDouble();
        }
    }
    return s;
}

void complete_mqtt_settings(MqttSettings& s)
{
    // With no broker host, none of the checks below run.
    if (!s.enabled())
        return;
    if (s.outbox_max_bytes <= 0 || s.outbox_max_hours <= 0)
        throw std::invalid_argument("the MQTT outbox's bounds must be positive");
    if (s.prefix.empty() || s.prefix.find_first_of("+#") != std::string::npos)
        throw std::invalid_argument("--mqtt-prefix must be a topic without + or #");
    // The default id is filled in before the character check, so it is held to the same rule as a
    // given one.
    if (s.client_id.empty())
        s.client_id = "xk83t-" + machine_name();
    if (s.client_id.find_first_of("/+#") != std::string::npos)
        throw std::invalid_argument("--mqtt-client-id cannot hold /, + or #");
    if (!s.cafile.empty() && !s.broker.tls)
        throw std::invalid_argument("--mqtt-cafile needs an mqtts:// broker");
    // The credentials file is read only after every other check here has passed.
    read_mqtt_credentials(s);
}

}  // namespace xk83t_host
