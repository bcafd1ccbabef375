/*
 * Fills a SettingsTables from the device's rule file and then, in modes 3 and 5, from the settings
 * document's "thresholdSetting" section. The maps are written in place, so a read that throws
 * leaves them partly filled.
 */
#include "settings_tables.h"

#include "alarm_mode.h"
#include "threshold_settings.h"

namespace xk83t {

void read_settings_tables(const Json::Value& settings, const RuleFileQuery& query, int mode, unsigned int data_id,
                          SettingsTables& tables)
{
    read_rule_file(query, mode, tables.ai_rules, tables.alarm_rules);
    if (mode == kModeAlarmRules) {
        read_mobile_alarms(settings, data_id, {tables.host_levels, tables.host_values}, tables.alarm_info,
                           tables.signal_names);
    } else if (mode == kModeThresholdLimits) {
        // The flag is set before reading, so it stays true even if the read throws after the limit
        // maps were emptied.
        tables.limits_read = true;
        read_threshold_limits(settings,
                              {&tables.limits[0], &tables.limits[1], &tables.limits[2], &tables.limits[3]});
    }
}

}  // namespace xk83t
