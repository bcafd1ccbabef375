#include "mqtt_discovery.h"

#include <json/value.h>

#include <iterator>

namespace xk83t_host {

namespace {

// Where an entity's state comes from and how Home Assistant reads it.
struct Entity {
    const char* component;  // sensor, binary_sensor
    std::string object_id;  // ASCII, stable: unique ids are made from it
    std::string name;
    std::string state_topic;
    const char* unit;            // nullptr: none
    const char* device_class;    // nullptr: none fits
    const char* state_class;     // nullptr: none (binary sensors)
    std::string value_template;  // empty: the payload as it is
    bool announced;              // false: its configuration is removed
};

// The units are those the device's scaled numbers stand for on the DC plant
// it monitors: volts, amperes, kilowatts, kilowatt-hours, megohms.
struct Measurement {
    const char* member;  // after the part's label
    const char* id;
    const char* name;
    const char* unit;
    const char* device_class;
    const char* state_class;
};
const Measurement kLineMeasurements[] = {
    {"-电压", "voltage", "voltage", "V", "voltage", "measurement"},
    {"-电流", "current", "current", "A", "current", "measurement"},
    {"-有功功率", "power", "power", "kW", "power", "measurement"},
    {"-有功电能", "energy", "energy", "kWh", "energy", "total_increasing"},
    {"-正极绝缘电阻", "insulation_positive", "insulation +", "MΩ", nullptr, "measurement"},
    {"-负极绝缘电阻", "insulation_negative", "insulation -", "MΩ", nullptr, "measurement"},
    {"-电流负载比", "load", "load", "%", nullptr, "measurement"},
};
// What a user charts of a feeder; energy is what Home Assistant's energy
// dashboard takes.
const Measurement kFeederMeasurements[] = {
    {"电流", "current", "current", "A", "current", "measurement"},
    {"有功功率", "power", "power", "kW", "power", "measurement"},
    {"有功电能", "energy", "energy", "kWh", "energy", "total_increasing"},
};

struct LineState {
    const char* member;  // after "A路进线"
    const char* id;
    const char* name;
};
const LineState kLineStates[] = {
    {"开关告警状态", "switch", "switch"},
    {"防雷器告警状态", "surge_protector", "surge protector"},
};

// A state member as Home Assistant's binary sensor wants it: ON is a problem.
constexpr const char* kAlarmText = "告警";
constexpr const char* kAlarmStateTemplate = "{{ 'ON' if value_json == '告警' else 'OFF' }}";
constexpr const char* kSystemAlarmMember = "系统总告警状态";
// The active alarms topic holds a JSON array.
constexpr const char* kAlarmCountTemplate = "{{ value_json | length }}";

// Where a member's value is and how a template reads it: its own topic
// (values layout), or one key of the changes, which carry only what moved;
// a message without the key leaves the entity as it was (Home Assistant's
// `this`), and one that finds it without a value says so ("None").
struct MemberSource {
    const MqttTopics& topics;
    unsigned data_id;
    MqttLayout layout;

    std::string topic(const std::string& member) const
    {
        return layout == MqttLayout::State ? topics.changes(data_id) : topics.value(data_id, member);
    }
    std::string number(const std::string& member) const
    {
        if (layout != MqttLayout::State)
            return {};
        const std::string key = jinja_string(member);
        return "{{ value_json[" + key + "] if " + key + " in value_json else (this.state if this.state not in "
               "('unknown', 'unavailable') else 'None') }}";
    }
    std::string alarm_state(const std::string& member) const
    {
        if (layout != MqttLayout::State)
            return kAlarmStateTemplate;
        const std::string key = jinja_string(member);
        return "{% if " + key + " in value_json %}{{ 'ON' if value_json[" + key + "] == '" + kAlarmText +
               "' else 'OFF' }}{% else %}{{ {'on': 'ON', 'off': 'OFF'}.get(this.state, 'None') }}{% endif %}";
    }
    // A member's name as a string in a template.
    static std::string jinja_string(const std::string& text)
    {
        std::string quoted = "'";
        for (const char c : text) {
            if (c == '\\' || c == '\'')
                quoted += '\\';
            quoted += c;
        }
        return quoted + "'";
    }
};

Entity sensor(std::string object_id, std::string name, const MemberSource& source, const std::string& member,
              const Measurement& m, bool announced)
{
    return {"sensor", std::move(object_id), std::move(name), source.topic(member), m.unit, m.device_class,
            m.state_class, source.number(member), announced};
}

Entity problem(std::string object_id, std::string name, const MemberSource& source, const std::string& member,
               bool announced)
{
    return {"binary_sensor", std::move(object_id), std::move(name), source.topic(member), nullptr, "problem",
            nullptr, source.alarm_state(member), announced};
}

std::vector<Entity> entities(const MqttTopics& topics, unsigned data_id, const FeederUse& in_use, MqttLayout layout)
{
    const MemberSource value{topics, data_id, layout};
    std::vector<Entity> all;
    for (const char side : kCabinetSides) {
        const std::string id = std::string("line_") + static_cast<char>(side - 'A' + 'a') + "_";
        const std::string name = std::string("Line ") + side + " ";
        for (const Measurement& m : kLineMeasurements)
            all.push_back(sensor(id + m.id, name + m.name, value, incomer_member(side, m.member), m, true));
        for (const LineState& s : kLineStates)
            all.push_back(problem(id + s.id, name + s.name, value, incomer_member(side, s.member), true));
    }
    for (std::size_t side = 0; side < std::size(kCabinetSides); ++side) {
        const char letter = kCabinetSides[side];
        for (int n = 1; n <= kFeedersPerSide; ++n) {
            const std::string label = feeder_member(letter, n, "");
            const std::string lower = feeder_member(static_cast<char>(letter - 'A' + 'a'), n, "");
            const std::string id = std::string("feeder_") + lower + "_";
            const std::string name = std::string("Feeder ") + label + " ";
            const bool announced = in_use.at(side * kFeedersPerSide + n - 1);
            for (const Measurement& m : kFeederMeasurements)
                all.push_back(sensor(id + m.id, name + m.name, value, feeder_member(letter, n, m.member), m, announced));
            all.push_back(problem(id + "switch", name + "switch", value, feeder_switch_member(letter, n), announced));
        }
    }
    all.push_back(sensor("temperature", "Temperature", value, "环境温度", {"", "", "", "°C", "temperature", "measurement"},
                         true));
    all.push_back(sensor("humidity", "Humidity", value, "环境湿度", {"", "", "", "%", "humidity", "measurement"}, true));
    all.push_back(problem("system_alarm", "System alarm", value, kSystemAlarmMember, true));
    all.push_back({"sensor", "active_alarms", "Active alarms", topics.active_alarms(data_id), nullptr, nullptr,
                   "measurement", kAlarmCountTemplate, true});
    return all;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> discovery_configs(const MqttTopics& topics,
                                                                  const std::string& client_id, unsigned data_id,
                                                                  const FeederUse& in_use, MqttLayout layout)
{
    const std::string node = "xk83t_" + client_id + "_" + std::to_string(data_id);
    Json::Value device(Json::objectValue);
    device["identifiers"].append(node);
    device["name"] = "XK83T " + std::to_string(data_id);
    device["model"] = "XK83T";
    device["via_device"] = "xk83t_" + client_id;
    Json::Value availability(Json::arrayValue);
    for (const std::string& topic : {topics.gateway_status(client_id), topics.device_status(data_id)}) {
        Json::Value a(Json::objectValue);
        a["topic"] = topic;
        availability.append(a);
    }

    std::vector<std::pair<std::string, std::string>> configs;
    for (const Entity& e : entities(topics, data_id, in_use, layout)) {
        std::string topic =
            std::string(kDiscoveryPrefix) + "/" + e.component + "/" + node + "/" + e.object_id + "/config";
        if (!e.announced) {
            configs.emplace_back(std::move(topic), std::string());
            continue;
        }
        Json::Value c(Json::objectValue);
        c["name"] = e.name;
        c["unique_id"] = node + "_" + e.object_id;
        c["object_id"] = node + "_" + e.object_id;
        c["state_topic"] = e.state_topic;
        c["availability"] = availability;
        c["availability_mode"] = "all";
        if (e.unit)
            c["unit_of_measurement"] = e.unit;
        if (e.device_class)
            c["device_class"] = e.device_class;
        if (e.state_class)
            c["state_class"] = e.state_class;
        if (!e.value_template.empty())
            c["value_template"] = e.value_template;
        c["device"] = device;
        configs.emplace_back(std::move(topic), compact_json(c));
    }
    return configs;
}

}  // namespace xk83t_host
