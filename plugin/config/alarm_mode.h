#pragma once

#include <json/value.h>

namespace xk83t {

// The alarm modes ("appSetting"/"b_mode"). The mode is kept as a plain int:
// every other value is valid too and means no rules are taken or evaluated.
enum AlarmMode : int {
    kModeAnalogRules = 1,     // "unicom" rule files: AI rules checked and reported, ALARM ids
    kModeTelecomFolder = 2,   // only selects the "telecom" rule folder
    kModeAlarmRules = 3,      // "mobile" rule files: ALARM rules with a comparison word
    kModeThresholdLimits = 5, // limits from "thresholdSetting", with hysteresis
};

// Whether a cycle in this mode rebuilds the document and evaluates rules.
constexpr bool evaluates_rules(int mode)
{
    return mode == kModeAnalogRules || mode == kModeAlarmRules || mode == kModeThresholdLimits;
}

// The alarm mode a settings document asks for ("appSetting"/"b_mode" as a
// number or a decimal text). Returns false, leaving mode alone, when the
// document does not say.
bool read_alarm_mode(const Json::Value& settings, int& mode);

// The operator whose rule folder a mode uses.
const char* operator_name(int mode);

}  // namespace xk83t
