#pragma once

// The device's own alarm step: in mode 1 the system total alarm state is
// reported under the alarm id the rule file gives it.

#include <config/rule_tables.h>
#include <sdk/vdevice.h>

#include <cstdint>
#include <string>

namespace xk83t {

// The alarm id of the system total alarm in this mode, or "" when nothing is
// to be reported.
std::string system_alarm_id(int mode, const TextMap& alarm_rules);

// Hands the state register's alarm to the host's threshold service.
void report_system_alarm(SMDVDevice& host, const std::string& alarm_id, std::uint16_t sys_alarm,
                         unsigned short seq);

}  // namespace xk83t
