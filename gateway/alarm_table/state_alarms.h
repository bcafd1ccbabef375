#pragma once

// The host's own rule on the display document's state members: a switch or
// surge protector the device reports as "告警" is an alarm of the host,
// raised and cleared with the member's text. The plug-in raises nothing for
// them (only the total alarm state reaches a threshold call, and only in
// mode 1), so without this rule a tripped switch shows in the table and
// never in the alarm log.

#include "alarm_table/alarm_table.h"

#include <string>

namespace xk83t_host {

// Checks one top-level string member of a cycle's document: one whose name
// ends in 开关告警状态 or 防雷器告警状态 raises or clears the alarm whose id
// is the member's name; any other is left alone.
void check_state_member(AlarmTable& alarms, unsigned data_id, const std::string& name, const std::string& text);

}  // namespace xk83t_host
