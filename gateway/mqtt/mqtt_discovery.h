#pragma once

// Home Assistant's MQTT discovery, so that the plant shows up without
// hand-written YAML. Sensors for the incoming lines' measurements, each
// feeder's current, power and energy, the environment and the number of
// active alarms; binary sensors (device class problem) for every switch and
// surge-protector state and the system alarm. The configurations point at the
// changes topic (or, with the values layout, at each member's topic) and at
// both status topics. One table of entities makes both forms: the device
// form, one retained configuration per device with every entity as one of
// its components (Home Assistant 2024.12 and later), and the entity form,
// one retained configuration per entity, for earlier versions. A feeder the
// device reports as not in use is not announced: in the device form its
// components carry only their platform, in the entity form its
// configurations go out empty; either removes what Home Assistant had.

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

// What Home Assistant knows a device's configurations by: xk83t_ID_N.
std::string discovery_node(const std::string& client_id, unsigned data_id);

// The entity form: topic and payload of every configuration for one device;
// an empty payload removes the entity.
std::vector<std::pair<std::string, std::string>> discovery_configs(const MqttTopics& topics,
                                                                  const std::string& client_id, unsigned data_id,
                                                                  const FeederUse& in_use, MqttLayout layout);

// The device form: homeassistant/device/NODE/config, and the one payload
// that announces the device with every entity.
std::string device_discovery_topic(const std::string& client_id, unsigned data_id);
std::string device_discovery_config(const MqttTopics& topics, const std::string& client_id, unsigned data_id,
                                    const FeederUse& in_use, MqttLayout layout);

// The entity form's configurations of one device, as a subscription's
// filter, and whether a topic received is one of them: the device form
// removes them, since Home Assistant refuses a unique id that two
// configurations give.
std::string entity_configs_filter(const std::string& client_id, unsigned data_id);
bool is_entity_config_of(const std::string& topic, const std::string& client_id, unsigned data_id);

}  // namespace xk83t_host
