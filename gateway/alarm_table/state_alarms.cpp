/*
 * Checks the tail of a member's name against two fixed suffixes. On a match it raises or clears a
 * level-2 boolean alarm whose signal and id are the name, raised only when the text equals
 * kAlarmText exactly.
 */
#include "state_alarms.h"

#include <string>

namespace xk83t_host {
namespace {

const char* const kStateSuffixes[] = {"开关告警状态", "防雷器告警状态"};
const char* const kAlarmText = "告警";
// As the device's total alarm state is reported.
constexpr int kStateAlarmLevel = 2;

bool ends_with(const std::string& text, const std::string& tail)
{
    // The size test comes first, so compare never starts before the text's beginning.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_state_member(const std::string& name)
{
    for (const char* suffix : kStateSuffixes)
        if (ends_with(name, suffix))
            return true;
    return false;
}

}  // namespace

void check_state_member(AlarmTable& alarms, unsigned data_id, const std::string& name, const std::string& text)
{
    if (is_state_member(name))
        alarms.check_bool(data_id, kStateAlarmLevel, name, name, text, std::string(), text == kAlarmText);
}

}  // namespace xk83t_host
