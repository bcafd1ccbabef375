#pragma once

// The rule tables one settings document and its rule file give a device,
// read without the device's lock. The tables start as copies of the
// device's: a rule file adds to them and lists the analog rules whole, and
// mode 3 reads the host's threshold tables with inserting lookups. The
// device takes them back in one step under its lock.

#include "rule_file.h"
#include "rule_tables.h"

#include <json/value.h>

#include <array>
#include <map>
#include <string>

namespace xk83t {

struct SettingsTables {
    AiRuleMap ai_rules;
    TextMap alarm_rules;
    TextMap alarm_info;
    TextMap signal_names;
    // Emptied and filled in mode 5 only; limits_read says whether that began.
    std::array<ThresholdMap, 4> limits;
    bool limits_read = false;
    // Copies of the host's tables, read in mode 3 only.
    std::map<std::string, int> host_levels;
    std::map<std::string, float> host_values;
};

// The rule file of the mode's operator, then "thresholdSetting" as the mode
// asks. Reader errors propagate with the tables filled so far.
void read_settings_tables(const Json::Value& settings, const RuleFileQuery& query, int mode, unsigned int data_id,
                          SettingsTables& tables);

}  // namespace xk83t
