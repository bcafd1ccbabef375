#include "mqtt_discovery.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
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
constexpr const char* kAlarmStateTemplate = "{{ 'ON' if value_json == '告警' else 'OFF' }}";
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
        return "{% if " + key + " in value_json %}{{ 'ON' if value_json[" + key + "] == '" + kStateInAlarm +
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

// The entity form's components, the platforms of the table's entities.
constexpr const char* kEntityComponents[] = {"sensor", "binary_sensor"};
// Who announces the devices, for Home Assistant's log of where a
// configuration came from.
constexpr const char* kOriginName = "xk83t-host";

Json::Value device_block(const std::string& client_id, unsigned data_id)
{
    Json::Value device(Json::objectValue);
    device["identifiers"].append(discovery_node(client_id, data_id));
    device["name"] = "XK83T " + std::to_string(data_id);
    device["model"] = "XK83T";
    device["via_device"] = "xk83t_" + client_id;
    return device;
}

Json::Value availability_of(const MqttTopics& topics, const std::string& client_id, unsigned data_id)
{
    Json::Value availability(Json::arrayValue);
    for (const std::string& topic : {topics.gateway_status(client_id), topics.device_status(data_id)}) {
        Json::Value a(Json::objectValue);
        a["topic"] = topic;
        availability.append(a);
    }
    return availability;
}

// What both forms say of an entity in use, but where its state and
// availability come from and which device it belongs to.
Json::Value entity_keys(const Entity& e, const std::string& node)
{
    Json::Value c(Json::objectValue);
    c["name"] = e.name;
    c["unique_id"] = node + "_" + e.object_id;
    c["object_id"] = node + "_" + e.object_id;
    if (e.unit)
        c["unit_of_measurement"] = e.unit;
    if (e.device_class)
        c["device_class"] = e.device_class;
    if (e.state_class)
        c["state_class"] = e.state_class;
    if (!e.value_template.empty())
        c["value_template"] = e.value_template;
    return c;
}

}  // namespace

std::string discovery_node(const std::string& client_id, unsigned data_id)
{
    return "xk83t_" + client_id + "_" + std::to_string(data_id);
}

std::vector<std::pair<std::string, std::string>> discovery_configs(const MqttTopics& topics,
                                                                  const std::string& client_id, unsigned data_id,
                                                                  const FeederUse& in_use, MqttLayout layout)
{
    const std::string node = discovery_node(client_id, data_id);
    const Json::Value device = device_block(client_id, data_id);
    const Json::Value availability = availability_of(topics, client_id, data_id);
    std::vector<std::pair<std::string, std::string>> configs;
    for (const Entity& e : entities(topics, data_id, in_use, layout)) {
        std::string topic =
            std::string(kDiscoveryPrefix) + "/" + e.component + "/" + node + "/" + e.object_id + "/config";
        if (!e.announced) {
            configs.emplace_back(std::move(topic), std::string());
            continue;
        }
        Json::Value c = entity_keys(e, node);
        c["state_topic"] = e.state_topic;
        c["availability"] = availability;
        c["availability_mode"] = "all";
        c["device"] = device;
        configs.emplace_back(std::move(topic), compact_json(c));
    }
    return configs;
}

std::string device_discovery_topic(const std::string& client_id, unsigned data_id)
{
    return std::string(kDiscoveryPrefix) + "/device/" + discovery_node(client_id, data_id) + "/config";
}

std::string device_discovery_config(const MqttTopics& topics, const std::string& client_id, unsigned data_id,
                                    const FeederUse& in_use, MqttLayout layout)
{
    const std::string node = discovery_node(client_id, data_id);
    Json::Value config(Json::objectValue);
    config["dev"] = device_block(client_id, data_id);
    config["o"]["name"] = kOriginName;
#ifdef XK83T_VERSION
    config["o"]["sw"] = XK83T_VERSION;
#endif
    config["availability"] = availability_of(topics, client_id, data_id);
    config["availability_mode"] = "all";
    // The state layout's entities read the changes, but for the active
    // alarms, which keep a topic of their own; the values layout's each
    // read their own member's.
    std::string shared;
    if (layout == MqttLayout::State) {
        shared = topics.changes(data_id);
        config["state_topic"] = shared;
    }
    Json::Value& components = config["cmps"];
    components = Json::Value(Json::objectValue);
    for (const Entity& e : entities(topics, data_id, in_use, layout)) {
        Json::Value c(Json::objectValue);
        if (e.announced) {
            c = entity_keys(e, node);
            if (e.state_topic != shared)
                c["state_topic"] = e.state_topic;
        }
        // Alone, the platform removes the component from Home Assistant.
        c["p"] = e.component;
        components[e.object_id] = c;
    }
    return compact_json(config);
}

std::string entity_configs_filter(const std::string& client_id, unsigned data_id)
{
    return std::string(kDiscoveryPrefix) + "/+/" + discovery_node(client_id, data_id) + "/+/config";
}

bool is_entity_config_of(const std::string& topic, const std::string& client_id, unsigned data_id)
{
    const std::string head = std::string(kDiscoveryPrefix) + "/";
    const std::string node = "/" + discovery_node(client_id, data_id) + "/";
    const std::string tail = "/config";
    if (topic.rfind(head, 0) != 0 || topic.size() < head.size() + node.size() + tail.size() ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::size_t node_at = topic.find('/', head.size());
    const std::string component = topic.substr(head.size(), node_at - head.size());
    if (std::find(std::begin(kEntityComponents), std::end(kEntityComponents), component) ==
            std::end(kEntityComponents) ||
        topic.compare(node_at, node.size(), node) != 0)
        return false;
    // One level of letters, digits, _ and -, as the gateway makes them.
    const std::size_t object_at = node_at + node.size();
    if (object_at + tail.size() >= topic.size())
        return false;
    const std::string object = topic.substr(object_at, topic.size() - tail.size() - object_at);
    return std::all_of(object.begin(), object.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

}  // namespace xk83t_host
