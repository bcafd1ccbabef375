#include "mqtt_discovery.h"

#include <json/value.h>

#include <cstdio>

namespace xk83t_host {

namespace {

struct Sensor {
    std::string member;     // the display document's name
    std::string object_id;  // ASCII, stable: unique ids are made from it
    std::string name;
    const char* unit;
    const char* device_class;  // nullptr: none fits
    const char* state_class;
};

// The units are those the device's scaled numbers stand for on the DC plant
// it monitors: volts, amperes, kilowatts, kilowatt-hours, megohms.
struct LineField {
    const char* suffix;
    const char* id;
    const char* name;
    const char* unit;
    const char* device_class;
    const char* state_class;
};
const LineField kLineFields[] = {
    {"-电压", "voltage", "voltage", "V", "voltage", "measurement"},
    {"-电流", "current", "current", "A", "current", "measurement"},
    {"-有功功率", "power", "power", "kW", "power", "measurement"},
    {"-有功电能", "energy", "energy", "kWh", "energy", "total_increasing"},
    {"-正极绝缘电阻", "insulation_positive", "insulation +", "MΩ", nullptr, "measurement"},
    {"-负极绝缘电阻", "insulation_negative", "insulation -", "MΩ", nullptr, "measurement"},
    {"-电流负载比", "load", "load", "%", nullptr, "measurement"},
};
constexpr int kFeedersPerSide = 48;

std::vector<Sensor> sensors()
{
    std::vector<Sensor> all;
    for (const char side : {'A', 'B'}) {
        const std::string line = std::string(1, side) + "路进线";
        const std::string lower(1, static_cast<char>(side - 'A' + 'a'));
        for (const LineField& f : kLineFields)
            all.push_back({line + f.suffix, "line_" + lower + "_" + f.id,
                           std::string("Line ") + side + " " + f.name, f.unit, f.device_class, f.state_class});
    }
    for (const char side : {'A', 'B'}) {
        for (int n = 1; n <= kFeedersPerSide; ++n) {
            char feeder[8];
            std::snprintf(feeder, sizeof feeder, "%c%02d", side, n);
            char lower[8];
            std::snprintf(lower, sizeof lower, "%c%02d", side - 'A' + 'a', n);
            all.push_back({std::string(feeder) + "电流", std::string("feeder_") + lower + "_current",
                           std::string("Feeder ") + feeder + " current", "A", "current", "measurement"});
        }
    }
    all.push_back({"环境温度", "temperature", "Temperature", "°C", "temperature", "measurement"});
    all.push_back({"环境湿度", "humidity", "Humidity", "%", "humidity", "measurement"});
    return all;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> discovery_configs(const MqttTopics& topics,
                                                                  const std::string& client_id, unsigned data_id)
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
    for (const Sensor& s : sensors()) {
        Json::Value c(Json::objectValue);
        c["name"] = s.name;
        c["unique_id"] = node + "_" + s.object_id;
        c["object_id"] = node + "_" + s.object_id;
        c["state_topic"] = topics.value(data_id, s.member);
        c["availability"] = availability;
        c["availability_mode"] = "all";
        c["unit_of_measurement"] = s.unit;
        if (s.device_class)
            c["device_class"] = s.device_class;
        c["state_class"] = s.state_class;
        c["device"] = device;
        configs.emplace_back(std::string(kDiscoveryPrefix) + "/sensor/" + node + "/" + s.object_id + "/config",
                             compact_json(c));
    }
    return configs;
}

}  // namespace xk83t_host
