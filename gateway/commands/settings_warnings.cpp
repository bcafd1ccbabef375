/*
 * Runs each device's settings through check_settings and writes one line per problem to notes.
 * Each line starts with "error: " under strict or "warning: " otherwise, then the device's data
 * id. The result is false only under strict, when some device had a finding, had settings that
 * could not be checked, or had a failed reader.
 */
#include "settings_warnings.h"

#include <check_rules/settings_check.h>

#include <stdexcept>
#include <string>

namespace xk83t_host {

bool warn_about_settings(const std::vector<DeviceConfig>& devices, std::ostream& notes, bool strict)
{
    const std::string label = strict ? "error: " : "warning: ";
    bool clean = true;
    for (const DeviceConfig& device : devices) {
        const std::string who = label + "device " + std::to_string(device.data_id) + ": ";
        xk83t_check_rules::SettingsReport report;
        try {
            report = xk83t_check_rules::check_settings(device.data_id, device.settings, "settings", "");
        } catch (const std::exception& e) {
            notes << who << "its settings cannot be checked: " << e.what() << std::endl;
            clean = false;
            continue;
        }
        // Without strict the session reports a failed reader as it starts the device.
        if (!report.failure.empty() && strict) {
            notes << who << "the settings reader failed";
            if (!report.rule_file.empty())
                notes << " (rule file " << report.rule_file << ")";
            notes << ": " << report.failure << std::endl;
            clean = false;
        }
        for (const auto& finding : report.findings)
            notes << who << xk83t_check_rules::finding_line(finding) << std::endl;
        if (!report.findings.empty())
            clean = false;
    }
    if (!clean && strict)
        notes << "xk83t-host: refusing to poll with these settings (--strict)" << std::endl;
    // Without strict this is always true, so warnings alone never stop polling.
    return clean || !strict;
}

}  // namespace xk83t_host
