/*
 * Reads the alarm mode from a settings document and maps a mode to the operator whose rule folder
 * it uses; modes other than 2 and 3 fall to the unicom folder.
 */
#include "alarm_mode.h"

#include "number_text.h"

namespace xk83t {

bool read_alarm_mode(const Json::Value& settings, int& mode)
{
    const Json::Value& app = settings["appSetting"];
    if (app.isNull() || !app.isObject())
        return false;
    const Json::Value& b_mode = app["b_mode"];
    if (b_mode.isNull())
        return false;
    // A numeric member is read through its text form, so 3 and "3" give the same mode, and text
    // without leading digits gives 0.
    mode = int_from_text(b_mode.asString());
    return true;
}

const char* operator_name(int mode)
{
    switch (mode) {
    case kModeTelecomFolder: return "telecom";
    case kModeAlarmRules: return "mobile";
    default: return "unicom";
    }
}

}  // namespace xk83t
