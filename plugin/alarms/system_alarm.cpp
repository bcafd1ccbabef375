#include "system_alarm.h"

#include <config/alarm_mode.h>

namespace xk83t {
namespace {

// A string made once: the rule lookup and the host call take it as it is,
// instead of a temporary copy each cycle.
const std::string kSystemAlarm = "系统总告警状态";
constexpr int kSystemAlarmLevel = 2;

}  // namespace

std::string system_alarm_id(int mode, const TextMap& alarm_rules)
{
    if (mode != kModeAnalogRules)
        return {};
    const auto rule = alarm_rules.find(kSystemAlarm);
    return rule == alarm_rules.end() ? std::string() : rule->second;
}

void report_system_alarm(SMDVDevice& host, const std::string& alarm_id, std::uint16_t sys_alarm, unsigned short seq)
{
    const bool state = sys_alarm == 1;
    host.CheckThresholdBool(kSystemAlarmLevel, alarm_id, alarm_id, kSystemAlarm, kSystemAlarm, state, seq);
}

}  // namespace xk83t
