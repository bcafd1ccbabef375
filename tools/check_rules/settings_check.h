#pragma once

// One device's settings read the way the host reads them, by the plug-in's
// code linked into this process, and every check run on what they gave:
// the rules loaded against the display document's names, and the values
// the plug-in reads as numbers. check-rules reports it; the reference host
// warns with it before it starts polling.

#include "rule_checks.h"

#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

namespace xk83t_check_rules {

struct SettingsReport {
    std::vector<Finding> findings;
    std::string failure;    // the settings reader's error; empty when it read them
    std::string rule_file;  // as shown; empty when none was found
    int mode = 0;
    std::size_t rules = 0;  // the rules checked
};

// `settings_file` names the document in findings; `workdir` is the folder
// ./ini/ is relative to ("" for the current one), for the paths shown. The
// console lines the reading writes are dropped. Throws std::runtime_error
// when the settings are not a JSON object or the display document's names
// cannot be learnt.
SettingsReport check_settings(unsigned data_id, const Json::Value& settings, const std::string& settings_file,
                              const std::string& workdir);

// "FILE: KEY: MESSAGE"
std::string finding_line(const Finding& finding);

// One line for a check without findings.
std::string clean_summary(const SettingsReport& report, const std::string& settings_file);

}  // namespace xk83t_check_rules
