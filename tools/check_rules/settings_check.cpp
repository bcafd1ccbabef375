/*
 * Runs the plug-in's own settings reader on one document and gathers every check of the result
 * into a SettingsReport. check_settings silences the console and swaps in empty host services for
 * the whole run, and restores the previous services on every exit. A fresh XK83T device reads the
 * settings. If reading fails, the report carries the failure, rule file and mode without findings.
 * Otherwise the rule tables are copied under the device's lock and checked against the vocabulary,
 * after the value checks.
 */
#include "settings_check.h"

#include "display_vocabulary.h"
#include "settings_values.h"

#include <config/alarm_mode.h>
#include <config/rule_file.h>
#include <device/xk83t.h>
#include <sdk/host_services.h>
#include <provider/get_providers.h>
#include <toolkit/console_lines.h>
#include <toolkit/plugin_device.h>

#include <filesystem>
#include <stdexcept>

namespace xk83t_check_rules {
namespace {

namespace fs = std::filesystem;

std::string shown_path(const std::string& workdir, const std::string& path)
{
    // An empty path passes through, so "no rule file" stays empty in the report.
    if (workdir.empty() || path.empty())
        return path;
    return (fs::path(workdir) / path).lexically_normal().string();
}

// The rules the device holds once its settings were read.
LoadedRules loaded_rules(XK83T& device)
{
    LoadedRules rules;
    // The tables are copied while the device's lock is held, and the copy is then checked without
    // it.
    device.with_lock([&](XK83T::Guarded& held) {
        rules.mode = held.alarm_mode;
        rules.ai_rules = held.ai_rule_map;
        rules.alarm_rules = held.alarm_rule_map;
        rules.alarm_info = held.alarm_info_map;
        rules.up = held.up_threshold_map;
        rules.up2 = held.up2_threshold_map;
        rules.low = held.low_threshold_map;
        rules.low2 = held.low2_threshold_map;
    });
    return rules;
}

}  // namespace

SettingsReport check_settings(unsigned data_id, const Json::Value& settings, const std::string& settings_file,
                              const std::string& workdir)
{
    // The plug-in reads a document of any other kind through an index that
    // throws with the JSON library's internal message.
    if (!settings.isObject())
        throw std::runtime_error(settings_file + " is not a JSON object");

    // The sink discards every line, so the reader's console output never reaches the user.
    xk83t_toolkit::ConsoleLines quiet([](std::string_view) {});
    HostServices no_host;
    HostServices* const previous_host = set_host_services(&no_host);
    // The destructor puts the previous host services back even when a later step throws.
    struct Restore {
        HostServices* host;
        ~Restore() { set_host_services(host); }
    } restore{previous_host};

    const xk83t_toolkit::DevicePtr created = xk83t_toolkit::create_device(get_providers());
    auto* device = dynamic_cast<XK83T*>(created.get());
    if (device == nullptr)
        throw std::runtime_error("the plug-in offers no XK83T device");
    // The data id is set before InitSetting, so the reader and the rule file query below both see
    // it.
    device->data_id_ = data_id;

    SettingsReport report;
    // Any exception from the reader becomes the report's failure, so a bad document is reported
    // and never propagates.
    try {
        device->InitSetting(settings);
    } catch (const std::exception& e) {
        report.failure = e.what();
    } catch (...) {
        report.failure = "an exception that is not a std::exception";
    }
    // The rule file is looked up even after a failure, using the mode the device holds at that
    // point.
    const xk83t::RuleFileQuery query{device->DataId(), device->DeviceType(), xk83t::operator_name(device->alarm_mode())};
    report.rule_file = shown_path(workdir, xk83t::find_rule_file(query));
    report.mode = device->alarm_mode();
    if (!report.failure.empty())
        return report;

    std::string why;
    // The vocabulary is learnt under the same silenced console and empty host services.
    const auto vocabulary = display_vocabulary(why);
    if (!vocabulary)
        throw std::runtime_error("cannot learn the display document's names: " + why);

    LoadedRules rules = loaded_rules(*device);
    rules.rule_file = report.rule_file;
    for (const auto& path : xk83t::rule_file_candidates(query))
        rules.searched.push_back(shown_path(workdir, path));
    report.rules = rules_checked(rules);
    // Value findings come first, then the rule findings are appended after them.
    report.findings = check_settings_values(settings, rules.mode, settings_file);
    for (auto& f : check_loaded_rules(rules, *vocabulary, settings, settings_file))
        report.findings.push_back(std::move(f));
    return report;
}

std::string finding_line(const Finding& finding)
{
    return finding.file + ": " + finding.key + ": " + finding.message;
}

std::string clean_summary(const SettingsReport& report, const std::string& settings_file)
{
    return settings_file + ": no findings (alarm mode " + std::to_string(report.mode) + ", " +
           std::to_string(report.rules) + (report.rules == 1 ? " rule" : " rules") + " checked, rule file " +
           (report.rule_file.empty() ? "none" : report.rule_file) + ")";
}

}  // namespace xk83t_check_rules
