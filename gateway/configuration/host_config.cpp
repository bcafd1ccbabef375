/*
 * Builds a HostConfig from a JSON file. The top level gives the plugin and history paths, resolved
 * against the file's folder, plus the option values, MQTT settings and shared tables. Each device
 * entry is then parsed against those shared tables and the given line timing. JsonFields records
 * every key a parser touches, so refuse_unknown rejects the rest; keys read elsewhere are marked
 * by calling has on them. Problems from every step and device are collected and thrown together.
 */
#include "host_config.h"

#include "configuration/json_fields.h"
#include "line/line_checks.h"

#include <common/arguments.h>

#include <json/reader.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace xk83t_host {

namespace {

// Keeps the trailing slash so folder + name joins directly: "conf/host.json" gives "conf/", and
// "host.json" gives "", which leaves relative paths to the current directory.
std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

float number_of(const Json::Value& v, const std::string& what)
{
    if (!v.isNumeric())
        throw std::runtime_error(what + " must be a number");
    return v.asFloat();
}

// Every field is optional, defaulting to false or 0, and an unknown key inside the entry is
// refused.
SMDVDevice::BAOSetting bao_setting_of(const Json::Value& v, const std::string& id)
{
    JsonFields f(v, "bao_settings \"" + id + "\"");
    SMDVDevice::BAOSetting s;
    s.change_report = f.flag("change_report", false);
    s.change_step = static_cast<float>(f.number("change_step", 0));
    s.percent_report = f.flag("percent_report", false);
    s.percent_step = static_cast<float>(f.number("percent_step", 0));
    s.period_report = f.flag("period_report", false);
    s.period_minutes = static_cast<float>(f.number("period_minutes", 0));
    f.refuse_unknown();
    return s;
}

// high and low are set only when present, so an absent bound keeps the AnalogLimit default; level
// defaults to 1 and must be 0 to 255.
AnalogLimit analog_limit_of(const Json::Value& v, const std::string& id)
{
    JsonFields f(v, "analog_limits \"" + id + "\"");
    AnalogLimit limit;
    if (f.has("high"))
        limit.high = static_cast<float>(f.number("high", 0));
    if (f.has("low"))
        limit.low = static_cast<float>(f.number("low", 0));
    limit.level = static_cast<int>(f.whole("level", 1, 0, 255));
    f.refuse_unknown();
    return limit;
}

// A missing or null key gives an empty map; otherwise each member is converted under its own name,
// and convert throws to refuse one.
template <typename T, typename Convert>
std::map<std::string, T> map_of(const Json::Value& object, const char* key, Convert convert)
{
    std::map<std::string, T> map;
    const Json::Value& v = object[key];
    if (v.isNull())
        return map;
    if (!v.isObject())
        throw std::runtime_error(std::string(key) + " must be an object");
    for (const std::string& name : v.getMemberNames())
        map[name] = convert(v[name], name);
    return map;
}

// These tables may appear both at the top level and per device; has marks them so refuse_unknown
// passes them, while parse_host_tables reads them.
const char* const kTableKeys[] = {"threshold_level_map", "threshold_value_map", "bao_settings", "analog_limits"};

void fill_device(const Json::Value& v, const std::string& who, const std::string& folder, const LinkSettings& line,
                 const HostTables& shared, DeviceConfig& device)
{
    JsonFields named(v, who);
    // The link starts as a copy of the shared line so its timing carries over, and only the
    // kind-specific fields are overwritten below.
    device.link = line;
    // Both present or both absent is refused.
    if (named.has("rtu") == named.has("tcp"))
        throw std::runtime_error(who + ": give exactly one of rtu and tcp");
    if (named.has("rtu")) {
        device.link.kind = LinkSettings::Kind::Rtu;
        device.link.device = named.text("rtu", "");
        // RTU defaults to 9600 baud, parity N, one stop bit and slave 1, with the slave limited to
        // 1 to 247. TCP takes HOST:PORT, with unit from 0 to 255, default 1.
        device.link.baud = static_cast<int>(named.whole("baud", 9600, 1, 4000000));
        device.link.parity = xk83t_tools::parse_parity(named.text("parity", "N"));
        device.link.stop_bits = static_cast<int>(named.whole("stop", 1, 1, 2));
        device.unit = static_cast<int>(named.whole("slave", 1, 1, 247));
    } else {
        const auto where = xk83t_tools::parse_host_port(named.text("tcp", ""));
        device.link.kind = LinkSettings::Kind::Tcp;
        device.link.host = where.host;
        device.link.port = where.port;
        device.unit = static_cast<int>(named.whole("unit", 1, 0, 255));
    }
    check_line(device.link, who);
    const Json::Value& settings = named.raw("settings");
    if (settings.isString()) {
        const std::string path = settings.asString();
        // An absolute path is used as given; a relative one is joined to the configuration file's
        // folder.
        device.settings = read_settings_file(!path.empty() && path[0] == '/' ? path : folder + path);
    } else if (settings.isObject()) {
        device.settings = settings;
    } else if (!settings.isNull()) {
        throw std::runtime_error(who + ": settings must be a file or an object");
    }
    device.writable = write_permissions_of(named.raw("writable"));
    for (const char* key : kTableKeys)
        named.has(key);
    // device_of reads data_id through its own JsonFields, so it is marked here to avoid being
    // refused as unknown.
    named.has("data_id");
    named.refuse_unknown();
    // Each table the device gives replaces the shared map of that name wholesale rather than
    // merging; tables it omits stay the shared ones.
    device.tables = parse_host_tables(v, shared);
}

DeviceConfig device_of(const Json::Value& v, std::size_t index, const std::string& folder, const LinkSettings& line,
                       const HostTables& shared)
{
    JsonFields f(v, "device " + std::to_string(index + 1) + " of devices");
    DeviceConfig device;
    // Read first so every later message can name the device; defaults to 1 and spans the full
    // 32-bit unsigned range.
    device.data_id = static_cast<unsigned>(f.whole("data_id", 1, 0, 4294967295LL));
    const std::string who = "device " + std::to_string(device.data_id);
    try {
        fill_device(v, who, folder, line, shared, device);
    } catch (const std::exception& e) {
        // Line checks and file reads do not know which device they serve.
        const std::string what = e.what();
        // Prefixes only messages not already starting with "device N:". For device 3, "device 3:
        // give exactly one of rtu and tcp" is kept, and "cannot read x.json" becomes "device 3:
        // cannot read x.json".
        throw std::runtime_error(what.rfind(who + ":", 0) == 0 ? what : who + ": " + what);
    }
    return device;
}

}  // namespace

Json::Value read_json_file(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        throw std::runtime_error(path + " is not valid JSON: " + errors);
    return root;
}

Json::Value read_settings_file(const std::string& path)
{
    Json::Value settings = read_json_file(path);
    if (!settings.isObject())
        throw std::runtime_error(path + " is not a JSON object: a device's settings document is one");
    return settings;
}

// tables arrives as a copy of the defaults, and only the keys present in object overwrite their
// map.
HostTables parse_host_tables(const Json::Value& object, HostTables tables)
{
    if (object.isMember("threshold_level_map"))
        tables.threshold_levels = map_of<int>(object, "threshold_level_map", [](const Json::Value& v, const std::string& k) {
            if (!v.isIntegral())
                throw std::runtime_error("threshold_level_map \"" + k + "\" must be a whole number");
            return v.asInt();
        });
    if (object.isMember("threshold_value_map"))
        tables.threshold_values = map_of<float>(object, "threshold_value_map", [](const Json::Value& v, const std::string& k) {
            return number_of(v, "threshold_value_map \"" + k + "\"");
        });
    if (object.isMember("bao_settings"))
        tables.bao_settings = map_of<SMDVDevice::BAOSetting>(object, "bao_settings", bao_setting_of);
    if (object.isMember("analog_limits"))
        tables.analog_limits = map_of<AnalogLimit>(object, "analog_limits", analog_limit_of);
    return tables;
}

HostConfig load_host_config(const std::string& path, const LinkSettings& line,
                            const std::set<std::string>& option_keys)
{
    const Json::Value root = read_json_file(path);
    // Every problem is named at once: a reload refused one problem at a time
    // would take an operator as many tries as the file has mistakes.
    std::vector<std::string> problems;
    // Runs a step and records its message instead of propagating it, so later steps still run and
    // report their own problems.
    auto noting = [&](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            problems.push_back(e.what());
        }
    };
    HostConfig config;
    // A non-object top level is fatal at once, since nothing else can be read from it.
    if (!root.isObject())
        throw std::runtime_error(path + ": the top level must be an object");
    JsonFields f(root, "the top level");
    const std::string folder = folder_of(path);
    auto relative = [&](const std::string& p) { return p.empty() || p[0] == '/' ? p : folder + p; };
    noting([&] { config.plugin = relative(f.text("plugin", "")); });
    noting([&] { config.history = relative(f.text("history", "")); });
    for (const char* key : kTableKeys)
        f.has(key);
    // Only option keys the file gives are copied, unchecked.
    for (const std::string& key : option_keys)
        if (f.has(key.c_str()))
            config.options[key] = root[key];
    // raw does not throw; a missing "devices" yields a null value, which the list check below
    // reports.
    const Json::Value& devices = f.raw("devices");
    noting([&] { config.mqtt = mqtt_settings_of(f.raw("mqtt"), folder); });
    // Runs after plugin, history, the table keys, option keys, "devices" and "mqtt" are all marked
    // known.
    noting([&] { f.refuse_unknown(); });
    HostTables shared;
    // If the shared tables fail, shared stays empty and the devices are still parsed, so their own
    // problems are reported too.
    noting([&] { shared = parse_host_tables(root); });
    if (!devices.isArray() || devices.empty())
        problems.push_back("devices must be a list of at least one device");
    std::set<unsigned> data_ids;
    // The isArray test in the condition skips the loop when devices is not a list, which is
    // already recorded as a problem.
    for (Json::ArrayIndex i = 0; devices.isArray() && i < devices.size(); ++i)
        noting([&] {
            DeviceConfig device = device_of(devices[i], i, folder, line, shared);
            // A device whose data id repeats an earlier one is refused and not added.
            if (!data_ids.insert(device.data_id).second)
                throw std::runtime_error("two devices have the data id " + std::to_string(device.data_id));
            config.devices.push_back(std::move(device));
        });
    if (!problems.empty()) {
        std::string text = path + ":";
        for (const std::string& problem : problems)
            text += (&problem == &problems.front() ? " " : "; ") + problem;
        throw std::runtime_error(text);
    }
    return config;
}

}  // namespace xk83t_host
