// Home Assistant discovery's configurations, without a broker: every
// payload of both forms against what Home Assistant's MQTT discovery
// documents (topic form, required keys, units a device class allows, state
// classes, unique ids), the device form announcing entity by entity what the
// entity form does, the whole cabinet announced, today's unique ids kept,
// feeders not in use removed, on the state layout every template rendered by
// Jinja as Home Assistant renders it, and which received topics the device
// form takes for the entity form's.

#include "../e2e/e2e_support.h"

#include <mqtt/mqtt_discovery.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace xk83t_host;

namespace {


// Home Assistant's sensor device classes used here and the units it allows
// for each; a binary sensor's device classes.
const std::map<std::string, std::set<std::string>> kSensorUnits = {
    {"voltage", {"V", "mV", "µV", "kV", "MV"}},
    {"current", {"A", "mA"}},
    {"power", {"mW", "W", "kW", "MW", "GW", "TW", "BTU/h"}},
    {"energy", {"J", "kJ", "MJ", "GJ", "mWh", "Wh", "kWh", "MWh", "GWh", "TWh", "cal", "kcal", "Mcal", "Gcal"}},
    {"temperature", {"°C", "°F", "K"}},
    {"humidity", {"%"}},
};
const std::set<std::string> kStateClasses = {"measurement", "total", "total_increasing"};
const std::set<std::string> kBinaryDeviceClasses = {
    "battery", "battery_charging", "carbon_monoxide", "cold", "connectivity", "door", "garage_door", "gas",
    "heat", "light", "lock", "moisture", "motion", "moving", "occupancy", "opening", "plug", "power",
    "presence", "problem", "running", "safety", "smoke", "sound", "tamper", "update", "vibration", "window"};

// Feeders A41-A48 and B39-B48 not in use, as the simulator has them.
FeederUse simulated_use()
{
    FeederUse use(2 * kFeedersPerSide, true);
    for (int n = 41; n <= 48; ++n)
        use[n - 1] = false;
    for (int n = 39; n <= 48; ++n)
        use[kFeedersPerSide + n - 1] = false;
    return use;
}

const MqttTopics kTopics{"xk83t"};
const std::string kNode = "xk83t_gw-a_1";
const MqttLayout kLayouts[] = {MqttLayout::State, MqttLayout::Values};

const char* name_of(MqttLayout layout)
{
    return layout == MqttLayout::State ? "state layout" : "values layout";
}

// What a sensor's or binary sensor's configuration must say of its class,
// unit and state class; where names it in a failure.
void expect_classes_allowed(const std::string& component, const Json::Value& c, const std::string& where)
{
    const std::string device_class = c["device_class"].asString();
    if (component == "binary_sensor") {
        EXPECT_TRUE(kBinaryDeviceClasses.count(device_class)) << "device_class " << device_class << ": " << where;
        EXPECT_FALSE(c.isMember("unit_of_measurement") || c.isMember("state_class")) << where;
        return;
    }
    EXPECT_EQ(component, "sensor") << where;
    EXPECT_TRUE(kStateClasses.count(c["state_class"].asString())) << where;
    if (device_class.empty())
        return;
    ASSERT_TRUE(kSensorUnits.count(device_class)) << "device_class " << device_class << ": " << where;
    EXPECT_TRUE(kSensorUnits.at(device_class).count(c["unit_of_measurement"].asString()))
        << "unit not allowed for " << device_class << ": " << where;
    // The energy dashboard takes energy only as a total.
    if (device_class == "energy") {
        EXPECT_NE(c["state_class"].asString(), "measurement") << where;
    }
}

// One entity as Home Assistant takes it from either form: its platform and
// its configuration with the device's shared keys copied in (as Home
// Assistant expands a device's components); null when it is removed.
struct Announced {
    std::string component;
    Json::Value config;
};

// By object id.
std::map<std::string, Announced> entity_form(MqttLayout layout, const FeederUse& use)
{
    const std::regex topic_form("homeassistant/([a-z_]+)/" + kNode + "/([a-z0-9_]+)/config");
    std::map<std::string, Announced> all;
    for (const auto& [topic, payload] : discovery_configs(kTopics, "gw-a", 1, use, layout)) {
        std::smatch parts;
        if (!std::regex_match(topic, parts, topic_form)) {
            ADD_FAILURE() << topic;
            continue;
        }
        all[parts[2]] = {parts[1], payload.empty() ? Json::Value() : xk83t_e2e::parse_json(payload)};
    }
    return all;
}

std::map<std::string, Announced> device_form(MqttLayout layout, const FeederUse& use)
{
    const Json::Value d = xk83t_e2e::parse_json(device_discovery_config(kTopics, "gw-a", 1, use, layout));
    std::map<std::string, Announced> all;
    for (const std::string& object : d["cmps"].getMemberNames()) {
        Json::Value c = d["cmps"][object];
        Announced& a = all[object];
        a.component = c["p"].asString();
        c.removeMember("p");
        if (c.empty())
            continue;
        if (!c.isMember("state_topic") && d.isMember("state_topic"))
            c["state_topic"] = d["state_topic"];
        c["availability"] = d["availability"];
        c["availability_mode"] = d["availability_mode"];
        c["device"] = d["dev"];
        a.config = c;
    }
    return all;
}

// The device form's one configuration per device: its topic, the device,
// the origin, the shared availability and state topic, and each component
// with its platform and unique id, or, for a feeder not in use, its
// platform alone.
TEST(MqttDiscovery, TheDeviceFormKeepsHomeAssistantsRules)
{
    EXPECT_EQ(device_discovery_topic("gw-a", 1), "homeassistant/device/" + kNode + "/config");
    EXPECT_TRUE(std::regex_match(device_discovery_topic("gw-a", 1),
                                 std::regex("homeassistant/device/[a-zA-Z0-9_-]+/config")));
    for (const MqttLayout layout : kLayouts) {
        const std::string payload = device_discovery_config(kTopics, "gw-a", 1, simulated_use(), layout);
        const Json::Value d = xk83t_e2e::parse_json(payload);
        const std::string where = name_of(layout);
        ASSERT_TRUE(d.isObject()) << where;
        EXPECT_EQ(d["dev"]["identifiers"].size(), 1u) << where;
        EXPECT_EQ(d["dev"]["identifiers"][0].asString(), kNode) << where;
        EXPECT_EQ(d["dev"]["via_device"].asString(), "xk83t_gw-a") << where;
        EXPECT_FALSE(d["dev"]["name"].asString().empty()) << where;
        EXPECT_EQ(d["o"]["name"].asString(), "xk83t-host") << where;
        EXPECT_EQ(d["availability"].size(), 2u) << where;
        EXPECT_EQ(d["availability_mode"].asString(), "all") << where;
        if (layout == MqttLayout::State) {
            EXPECT_EQ(d["state_topic"].asString(), kTopics.changes(1)) << where;
        } else {
            EXPECT_FALSE(d.isMember("state_topic")) << where;
        }
        ASSERT_TRUE(d["cmps"].isObject()) << where;
        std::set<std::string> unique_ids;
        std::size_t removed = 0;
        for (const std::string& object : d["cmps"].getMemberNames()) {
            const Json::Value& c = d["cmps"][object];
            const std::string at = where + ", " + object + ": " + compact_json(c);
            const std::string component = c["p"].asString();
            EXPECT_TRUE(component == "sensor" || component == "binary_sensor") << at;
            if (c.size() == 1) {
                ++removed;
                continue;
            }
            const std::string id = c["unique_id"].asString();
            EXPECT_EQ(id, kNode + "_" + object) << at;
            EXPECT_TRUE(unique_ids.insert(id).second) << "unique_id " << id << " twice";
            EXPECT_TRUE(c.isMember("name")) << at;
            // Its own state topic only where it is not the shared one.
            if (layout == MqttLayout::State) {
                EXPECT_EQ(c.isMember("state_topic"), object == "active_alarms") << at;
            } else {
                EXPECT_TRUE(c.isMember("state_topic")) << at;
            }
            expect_classes_allowed(component, c, at);
        }
        EXPECT_EQ(removed, 4u * (8 + 10)) << where;
        EXPECT_EQ(unique_ids.size(), 2u * 9 + 78 * 4 + 4) << where;
    }
}

// The two forms give Home Assistant the same entities, entity by entity:
// unique ids, names, units, classes, templates, state topics,
// availability, device; and remove the same ones.
TEST(MqttDiscovery, TheDeviceFormAnnouncesWhatTheEntityFormDoes)
{
    for (const MqttLayout layout : kLayouts) {
        const auto entities = entity_form(layout, simulated_use());
        const auto components = device_form(layout, simulated_use());
        ASSERT_EQ(entities.size(), components.size()) << name_of(layout);
        for (const auto& [object, e] : entities) {
            const auto c = components.find(object);
            if (c == components.end()) {
                ADD_FAILURE() << object << " is not in the device form (" << name_of(layout) << ")";
                continue;
            }
            EXPECT_EQ(c->second.component, e.component) << object << ", " << name_of(layout);
            EXPECT_TRUE(c->second.config == e.config)
                << object << ", " << name_of(layout) << "\n  device form: " << compact_json(c->second.config)
                << "\n  entity form: " << compact_json(e.config);
        }
    }
}

// The device form takes for the entity form's configurations of a device
// those topics only; anything else that comes is left as it is.
TEST(MqttDiscovery, TheEntityFormsConfigurationsAreKnownByTheirTopic)
{
    EXPECT_EQ(entity_configs_filter("gw-a", 1), "homeassistant/+/" + kNode + "/+/config");
    struct Case {
        std::string topic;
        bool ours;
    };
    const Case cases[] = {
        {"homeassistant/sensor/xk83t_gw-a_1/line_a_voltage/config", true},
        {"homeassistant/binary_sensor/xk83t_gw-a_1/feeder_b48_switch/config", true},
        {"homeassistant/sensor/xk83t_gw-a_1/an_object-of-earlier_2/config", true},
        {"homeassistant/sensor/xk83t_gw-b_1/line_a_voltage/config", false},    // another gateway
        {"homeassistant/sensor/xk83t_gw-a_12/line_a_voltage/config", false},   // another device
        {"homeassistant/sensor/xk83t_gw-a_1x/line_a_voltage/config", false},
        {"homeassistant/sensor/xk83t_gw_1/line_a_voltage/config", false},
        {"homeassistant/switch/xk83t_gw-a_1/line_a_voltage/config", false},    // never the gateway's
        {"homeassistant/device/xk83t_gw-a_1/config", false},                  // the device form's own
        {"homeassistant/sensor/xk83t_gw-a_1//config", false},
        {"homeassistant/sensor/xk83t_gw-a_1/config", false},
        {"homeassistant/sensor/xk83t_gw-a_1/a/b/config", false},
        {"homeassistant/sensor/xk83t_gw-a_1/line_a_voltage/state", false},
        {"homeassistant/sensor/xk83t_gw-a_1/line_a_voltage/config/x", false},
        {"other/sensor/xk83t_gw-a_1/line_a_voltage/config", false},
        {"homeassistant/sensor/xk83t_gw-a_1/líne/config", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_entity_config_of(c.topic, "gw-a", 1), c.ours) << c.topic;
}

TEST(MqttDiscovery, EveryPayloadKeepsHomeAssistantsRules)
{
    const std::regex topic_form("homeassistant/(sensor|binary_sensor)/([a-zA-Z0-9_-]+)/([a-zA-Z0-9_-]+)/config");
    std::set<std::string> unique_ids;
    for (const auto& [topic, payload] : discovery_configs(kTopics, "gw-a", 1, simulated_use(), MqttLayout::Values)) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(topic, parts, topic_form)) << topic;
        EXPECT_EQ(parts[2], kNode) << topic;
        if (payload.empty())
            continue;
        const Json::Value c = xk83t_e2e::parse_json(payload);
        const std::string component = parts[1];
        const std::string where = topic + ": " + payload;
        for (const char* key : {"name", "unique_id", "state_topic", "availability", "device"})
            EXPECT_TRUE(c.isMember(key)) << "no " << key << " in " << where;
        const std::string id = c["unique_id"].asString();
        EXPECT_TRUE(unique_ids.insert(id).second) << "unique_id " << id << " twice";
        EXPECT_EQ(id, kNode + "_" + std::string(parts[3])) << where;
        EXPECT_EQ(c["device"]["identifiers"][0].asString(), kNode) << where;
        EXPECT_EQ(c["availability"].size(), 2u) << where;
        EXPECT_EQ(c["availability_mode"].asString(), "all") << where;
        expect_classes_allowed(component, c, where);
        // The values topic holds the state's JSON text; ON is a problem.
        if (component == "binary_sensor") {
            EXPECT_EQ(c["value_template"].asString(), "{{ 'ON' if value_json == '告警' else 'OFF' }}") << where;
        }
    }
}

// Every feeder in use with its current, power, energy and switch; the
// lines, the environment, the alarms; nothing of a feeder not in use.
TEST(MqttDiscovery, TheWholeCabinetIsAnnounced)
{
    std::map<std::string, std::string> by_id;  // unique id (empty: removed, by topic) to state topic
    std::set<std::string> removed;
    for (const auto& [topic, payload] : discovery_configs(kTopics, "gw-a", 1, simulated_use(), MqttLayout::Values)) {
        if (payload.empty()) {
            removed.insert(topic);
            continue;
        }
        const Json::Value c = xk83t_e2e::parse_json(payload);
        by_id[c["unique_id"].asString()] = c["state_topic"].asString();
    }
    const auto expect = [&](const std::string& object, const std::string& member) {
        const auto found = by_id.find(kNode + "_" + object);
        if (found == by_id.end())
            ADD_FAILURE() << object << " is not announced";
        else
            EXPECT_EQ(found->second, member.empty() ? "xk83t/1/alarms/active" : "xk83t/1/values/" + member) << object;
    };
    for (const char* side : {"a", "b"}) {
        const std::string upper = side[0] == 'a' ? "A" : "B";
        expect(std::string("line_") + side + "_energy", upper + "路进线-有功电能");
        expect(std::string("line_") + side + "_switch", upper + "路进线开关告警状态");
        expect(std::string("line_") + side + "_surge_protector", upper + "路进线防雷器告警状态");
        const int fitted = side[0] == 'a' ? 40 : 38;
        for (int n = 1; n <= kFeedersPerSide; ++n) {
            char label[8];
            std::snprintf(label, sizeof label, "%s%02d", side, n);
            const std::string id = std::string("feeder_") + label + "_";
            const std::string member = upper + std::string(label + 1);
            if (n > fitted) {
                for (const char* q : {"sensor/%s/feeder_%s_current", "sensor/%s/feeder_%s_power",
                                      "sensor/%s/feeder_%s_energy", "binary_sensor/%s/feeder_%s_switch"}) {
                    char topic[128];
                    std::snprintf(topic, sizeof topic, q, kNode.c_str(), label);
                    EXPECT_TRUE(removed.count("homeassistant/" + std::string(topic) + "/config")) << topic;
                }
                EXPECT_FALSE(by_id.count(kNode + "_" + id + "current")) << label << " is not in use";
                continue;
            }
            expect(id + "current", member + "电流");
            expect(id + "power", member + "有功功率");
            expect(id + "energy", member + "有功电能");
            expect(id + "switch", upper + std::to_string(n) + "开关告警状态");
        }
    }
    expect("temperature", "环境温度");
    expect("humidity", "环境湿度");
    expect("system_alarm", "系统总告警状态");
    expect("active_alarms", "");
    EXPECT_EQ(removed.size(), 4u * (8 + 10));
}

// The unique ids entities had before are made the same way still: Home
// Assistant keeps their history and settings across the gateway's update.
TEST(MqttDiscovery, EarlierUniqueIdsAndTopicsStay)
{
    std::map<std::string, std::string> topic_of;
    for (const auto& [topic, payload] : discovery_configs(kTopics, "gw-a", 1, FeederUse(2 * kFeedersPerSide, true), MqttLayout::Values))
        if (!payload.empty())
            topic_of[xk83t_e2e::parse_json(payload)["unique_id"].asString()] = topic;
    std::vector<std::string> earlier;
    for (const char* side : {"a", "b"}) {
        for (const char* q : {"voltage", "current", "power", "energy", "insulation_positive", "insulation_negative",
                              "load"})
            earlier.push_back(std::string("line_") + side + "_" + q);
        for (int n = 1; n <= kFeedersPerSide; ++n) {
            char id[32];
            std::snprintf(id, sizeof id, "feeder_%s%02d_current", side, n);
            earlier.push_back(id);
        }
    }
    earlier.push_back("temperature");
    earlier.push_back("humidity");
    ASSERT_EQ(earlier.size(), 112u);
    for (const std::string& object : earlier) {
        const auto found = topic_of.find(kNode + "_" + object);
        ASSERT_NE(found, topic_of.end()) << object << " is gone";
        EXPECT_EQ(found->second, "homeassistant/sensor/" + kNode + "/" + object + "/config");
    }
}

}  // namespace

namespace {

// The member an entity of the values layout reads: its topic's last level.
std::map<std::string, std::string> members_by_unique_id()
{
    std::map<std::string, std::string> members;
    const std::string head = kTopics.value(1, "");
    for (const auto& [topic, payload] : discovery_configs(kTopics, "gw-a", 1, simulated_use(), MqttLayout::Values)) {
        if (payload.empty())
            continue;
        const Json::Value c = xk83t_e2e::parse_json(payload);
        const std::string from = c["state_topic"].asString();
        if (from.rfind(head, 0) == 0)
            members[c["unique_id"].asString()] = from.substr(head.size());
    }
    return members;
}

}  // namespace

// On the state layout the same entities (the same unique ids) read the
// changes, which carry only what moved: a message with the member gives its
// value, one without leaves the entity as it was, and one that finds it
// without a value yet says so. Rendered by Jinja as Home Assistant renders,
// the templates of both forms.
TEST(MqttDiscovery, OnTheStateLayoutEachEntityReadsItsMemberFromTheChanges)
{
    const std::map<std::string, std::string> members = members_by_unique_id();
    ASSERT_FALSE(members.empty());
    struct Rendered {
        std::string form, unique_id, component, template_text, payload, this_state, want;
    };
    std::vector<Rendered> cases;
    std::set<std::string> values_ids;
    for (const auto& [topic, payload] : discovery_configs(kTopics, "gw-a", 1, simulated_use(), MqttLayout::Values))
        if (!payload.empty())
            values_ids.insert(xk83t_e2e::parse_json(payload)["unique_id"].asString());
    const std::pair<const char*, std::map<std::string, Announced>> forms[] = {
        {"entity form", entity_form(MqttLayout::State, simulated_use())},
        {"device form", device_form(MqttLayout::State, simulated_use())},
    };
    for (const auto& [form, announced] : forms) {
        std::set<std::string> unique_ids;
        for (const auto& [object, entity] : announced) {
            if (entity.config.isNull())
                continue;
            const Json::Value& c = entity.config;
            const std::string id = c["unique_id"].asString();
            unique_ids.insert(id);
            const auto member = members.find(id);
            if (member == members.end())
                continue;  // not a display member (the active alarms)
            EXPECT_EQ(c["state_topic"].asString(), kTopics.changes(1)) << id << ", " << form;
            const std::string component = entity.component;
            const std::string name = quoted_json_string(member->second);
            const std::string t = c["value_template"].asString();
            if (component == "binary_sensor") {
                cases.push_back({form, id, component, t, "{\"time\":\"T\"," + name + ":\"告警\"}", "off", "ON"});
                cases.push_back({form, id, component, t, "{\"time\":\"T\"," + name + ":\"正常\"}", "on", "OFF"});
                cases.push_back({form, id, component, t, "{\"time\":\"T\"}", "on", "ON"});
                cases.push_back({form, id, component, t, "{\"time\":\"T\"}", "off", "OFF"});
                cases.push_back({form, id, component, t, "{\"time\":\"T\"}", "unknown", "None"});
            } else {
                cases.push_back({form, id, component, t, "{\"time\":\"T\"," + name + ":53.44}", "12.5", "53.44"});
                cases.push_back({form, id, component, t, "{\"time\":\"T\"}", "12.5", "12.5"});
                cases.push_back({form, id, component, t, "{\"time\":\"T\"}", "unknown", "None"});
                cases.push_back({form, id, component, t, "{\"time\":\"T\"}", "unavailable", "None"});
            }
        }
        EXPECT_EQ(unique_ids, values_ids) << "a layout must not change what Home Assistant knows the entities by ("
                                          << form << ")";
    }

    xk83t_e2e::ScratchDir dir;
    Json::Value list(Json::arrayValue);
    for (const Rendered& r : cases) {
        Json::Value one(Json::objectValue);
        one["template"] = r.template_text;
        one["payload"] = r.payload;
        one["this_state"] = r.this_state;
        list.append(one);
    }
    {
        std::ofstream out(dir.file("cases.json"));
        out << compact_json(list);
    }
    const xk83t_e2e::RunResult run = xk83t_e2e::run_program(
        {"/usr/bin/env", "python3", std::string(XK83T_SOURCE_DIR) + "/gateway/tests/mqtt/render_templates.py", dir.file("cases.json")},
        std::chrono::seconds(60), dir, "render");
    ASSERT_EQ(run.code, 0) << run.err;
    const Json::Value rendered = xk83t_e2e::parse_json(run.out);
    ASSERT_EQ(rendered.size(), cases.size());
    std::size_t wrong = 0;
    for (Json::ArrayIndex i = 0; i < rendered.size(); ++i) {
        const Rendered& r = cases[i];
        const std::string got = rendered[i].isString() ? rendered[i].asString() : compact_json(rendered[i]);
        if (got != r.want && ++wrong <= 5)
            ADD_FAILURE() << r.unique_id << " (" << r.component << ", " << r.form << ") on " << r.payload << " with its state "
                          << r.this_state << " renders " << got << ", not " << r.want << "\n  template: "
                          << r.template_text;
    }
    EXPECT_EQ(wrong, 0u) << "templates render wrong";
}
