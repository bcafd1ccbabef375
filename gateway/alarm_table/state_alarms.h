#pragma once

// The host's own rule on the display document's state members: a switch or
// surge protector the device reports as "告警" is an alarm of the host,
// raised and cleared with the member's text. The plug-in raises nothing for
// them (only the total alarm state reaches a threshold call, and only in
// mode 1), so without this rule a tripped switch shows in the table and
// never in the alarm log.

#include "alarm_table/alarm_table.h"

#include <json/value.h>

namespace xk83t_host {

// Checks every top-level member whose name ends in 开关告警状态 or
// 防雷器告警状态; the alarm id is the member's name.
void check_state_alarms(AlarmTable& alarms, unsigned data_id, const Json::Value& document);

}  // namespace xk83t_host
