/*
 * Finds a device's rule file among fixed candidate paths and loads its AI and ALARM sections into
 * the caller's maps, as the alarm mode directs. rule_file_candidates sets the search order,
 * find_rule_file probes each path in turn, and read_rule_file picks the YAML or INI reader from
 * the extension. Entries are stored by assignment, so a key already in a map is overwritten and
 * other keys are kept.
 */
#include "rule_file.h"

#include "alarm_mode.h"

#include <sdk/console.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include <locale>

namespace xk83t {
namespace {

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void store_ai_rule(AiRuleMap& ai_rules, const std::string& key, const std::string& value)
{
    // A value "id,name" is stored as (id, name); a value without a comma, e.g. "T1", is stored as
    // (T1, T1).
    ai_rules[key] = split_first(value, ',');
}

// Mode 1 keeps the alarm id only; mode 3 keeps "alarm key,comparison" whole.
std::string alarm_rule_text(int mode, const std::string& value)
{
    return mode == kModeAnalogRules ? split_first(value, ',').first : value;
}

void read_yaml(const std::string& path, int mode, AiRuleMap& ai_rules, TextMap& alarm_rules)
{
    console_line("before load");
    const YAML::Node root = YAML::LoadFile(path);
    console_line("after load");

    // AI is read in mode 1 only; if the section is absent, ai_rules is left as it was.
    if (mode == kModeAnalogRules) {
        const YAML::Node ai = root["AI"];
        if (ai.IsDefined())
            for (const auto& entry : ai)
                store_ai_rule(ai_rules, entry.first.as<std::string>(), entry.second.as<std::string>());
    }

    console_line("before parse alarm");
    const YAML::Node alarm = root["ALARM"];
    // For a value "A12,gt", mode 1 stores "A12" and mode 3 stores "A12,gt"; other modes skip the
    // section.
    if (alarm.IsDefined() && (mode == kModeAnalogRules || mode == kModeAlarmRules)) {
        for (const auto& entry : alarm) {
            const std::string key = entry.first.as<std::string>();
            const std::string stored = alarm_rule_text(mode, entry.second.as<std::string>());
            alarm_rules[key] = stored;
            if (mode == kModeAnalogRules)
                console_line("parse alarm:", key, " >> ", stored);
        }
    }
    console_line("after parse alarm");
}

void read_ini(const std::string& path, int mode, AiRuleMap& ai_rules, TextMap& alarm_rules)
{
    boost::property_tree::ptree tree;
    boost::property_tree::ini_parser::read_ini(path, tree, std::locale());
    // Unlike the YAML reader, get_child throws when a section is missing, so an INI file without
    // AI in mode 1, or without ALARM in modes 1 and 3, fails the read.
    if (mode == kModeAnalogRules)
        for (const auto& entry : tree.get_child("AI"))
            store_ai_rule(ai_rules, entry.first, entry.second.data());
    if (mode == kModeAnalogRules || mode == kModeAlarmRules)
        for (const auto& entry : tree.get_child("ALARM"))
            alarm_rules[entry.first] = alarm_rule_text(mode, entry.second.data());
}

}  // namespace

std::vector<std::string> rule_file_candidates(const RuleFileQuery& query)
{
    std::vector<std::string> paths;
    const std::string id = std::to_string(query.data_id);
    const std::string folders[] = {"./ini/", "./ini/" + query.operator_name + "/"};
    for (const std::string& folder : folders)
        for (const std::string& name : {id, query.model})
            for (const char* extension : {".yaml", ".ini"})
                paths.push_back(folder + name + extension);
    return paths;
}

std::string find_rule_file(const RuleFileQuery& query)
{
    for (const std::string& path : rule_file_candidates(query)) {
        console_line("test ini/yaml:", path);
        // Only existence is tested, not readability, and the first existing path wins.
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    console_line("data_id:", query.data_id, " model:", query.model, " b ini not found");
    return {};
}

void read_rule_file(const RuleFileQuery& query, int mode, AiRuleMap& ai_rules, TextMap& alarm_rules)
{
    const std::string path = find_rule_file(query);
    console_line("parse ini/yaml filename:", path);
    if (path.empty())
        return;
    if (ends_with(path, ".yaml"))
        read_yaml(path, mode, ai_rules, alarm_rules);
    else
        read_ini(path, mode, ai_rules, alarm_rules);

    console_line("AI ", query.data_id);
    for (const auto& [data_name, rule] : ai_rules)
        console_line("first:", data_name, " second:", rule.first, " name:", rule.second);
}

}  // namespace xk83t
