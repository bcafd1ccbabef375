#pragma once

// Alarm definitions carried in the settings document under
// "thresholdSetting": alarm descriptions and signal names in mode 3, the four
// threshold maps in mode 5. Other modes take nothing.

#include <config/rule_tables.h>

#include <json/value.h>

#include <array>
#include <map>
#include <string>

namespace xk83t {

// The keys of one limit in a "thresholdSetting" member, and the suffix its
// alarm id gets.
struct LimitKeys {
    const char* prefix;
    const char* value;
    const char* recover_value;
    const char* level;
    const char* id_suffix;
};

// In the order of ThresholdMaps.
extern const std::array<LimitKeys, 4> kLimitKeys;

struct HostThresholdTables {
    std::map<std::string, int>& levels;
    std::map<std::string, float>& values;
};

void read_mobile_alarms(const Json::Value& settings, unsigned int data_id, HostThresholdTables host,
                        TextMap& alarm_info, TextMap& signal_names);

void read_threshold_limits(const Json::Value& settings, const ThresholdMaps& maps);

}  // namespace xk83t
