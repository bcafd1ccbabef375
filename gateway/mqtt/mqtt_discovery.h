#pragma once

// Home Assistant's MQTT discovery: one retained configuration per entity of
// the cabinet, so that the plant shows up without hand-written YAML. Sensors
// for the incoming lines' measurements, each feeder's current, power and
// energy, the environment and the number of active alarms; binary sensors
// (device class problem) for every switch and surge-protector state and the
// system alarm. The configurations point at the changes topic (or, with the
// values layout, at each member's topic) and at both status topics. A feeder the device reports as not in use is not
// announced: its configurations go out empty, which removes a retained one.

#include "configuration/mqtt_settings.h"
#include "mqtt/mqtt_messages.h"
#include "shared/cabinet_members.h"

#include <string>
#include <utility>
#include <vector>

namespace xk83t_host {

constexpr const char* kDiscoveryPrefix = "homeassistant";
// Home Assistant says "online" here when it starts: it wants every
// configuration and value again.
constexpr const char* kDiscoveryBirthTopic = "homeassistant/status";
constexpr const char* kDiscoveryBirthOnline = "online";

// Topic and payload of every configuration for one device; an empty
// payload removes the entity.
std::vector<std::pair<std::string, std::string>> discovery_configs(const MqttTopics& topics,
                                                                  const std::string& client_id, unsigned data_id,
                                                                  const FeederUse& in_use, MqttLayout layout);

}  // namespace xk83t_host
