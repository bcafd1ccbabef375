#pragma once

// Home Assistant's MQTT discovery: one retained sensor configuration per
// incoming-line measurement, feeder current and environment reading, so
// that the plant shows up without hand-written YAML. The configurations
// point at the values topics and at both status topics.

#include "mqtt/mqtt_messages.h"

#include <string>
#include <utility>
#include <vector>

namespace xk83t_host {

constexpr const char* kDiscoveryPrefix = "homeassistant";

// Topic and payload of every configuration for one device.
std::vector<std::pair<std::string, std::string>> discovery_configs(const MqttTopics& topics,
                                                                  const std::string& client_id, unsigned data_id);

}  // namespace xk83t_host
