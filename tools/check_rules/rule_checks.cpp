/*
 * Checks a device's loaded rule tables against the display document's vocabulary, and returns each
 * problem as a Finding of file, key and message. check_loaded_rules first reports a rule file that
 * is needed but missing. It then sends the tables of the active mode to one checker: analog and
 * alarm-name rules, alarm rules with comparison words, or threshold limits. Any unknown data name
 * gets a misspelling guess from closest_member, which measures UTF-8 edit distance. Checkers only
 * append to the shared findings vector, so findings keep the order in which the checkers run.
 */
#include "rule_checks.h"

#include <config/threshold_settings.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>

namespace xk83t_check_rules {
namespace {

// The only comparison words an alarm rule value may carry after its comma; any other word is
// reported.
const std::array<const char*, 4> kComparisonWords = {"upper", "lower", "equal", "notequal"};
// Positions 3 and 8 of an analog signal id are rewritten to make its alarm id.
constexpr std::size_t kShortestSignalId = 9;
// Further apart than this, a name is not taken for a misspelling.
constexpr std::size_t kMostEditsOfMisspelling = 2;

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string number_text(float value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

// UTF-8 text as code points, so that one Chinese character is one edit.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> out;
    // Each step consumes one whole sequence. Lead bytes from 0xF0 take 4 bytes, from 0xE0 take 3
    // and from 0xC0 take 2. ASCII and stray continuation bytes stand alone, so "a" followed by a
    // three-byte character gives two elements.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0)
            n = 4;
        else if (lead >= 0xE0)
            n = 3;
        else if (lead >= 0xC0)
            n = 2;
        // substr clips at the end of the text, so a sequence cut short at the end becomes a
        // shorter last element.
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Levenshtein distance kept in one row: row[j] holds the cost for a's first i units against b's
// first j, and diagonal holds the previous row's row[j-1]. Swapping two units costs 2, so "ab"
// against "ba" gives 2.
std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three terms are deletion (from above), insertion (from the left), and a
            // substitution that costs nothing when the units are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The guess is added only when closest_member returns a non-empty name, so an ambiguous or distant
// name gets the bare message.
std::string unknown_name_message(const Vocabulary& vocabulary, const std::string& name)
{
    std::string message = "unknown data name " + quoted(name);
    const std::string suggestion = closest_member(vocabulary, name);
    if (!suggestion.empty())
        message += " (did you mean " + quoted(suggestion) + "?)";
    return message;
}

// A rule that evaluates a number: its data name must be a numeric member.
void check_numeric_name(const Vocabulary& vocabulary, const std::string& name, std::vector<std::string>& problems)
{
    // An unknown name and a text member are exclusive: a name missing from the vocabulary is never
    // reported as non-numeric too.
    if (!vocabulary.has(name))
        problems.push_back(unknown_name_message(vocabulary, name));
    else if (!vocabulary.numeric(name))
        problems.push_back("data name " + quoted(name) + " is a text in the display document, not a number");
}

void check_ai_rules(const LoadedRules& rules, const Vocabulary& vocabulary, std::vector<Finding>& findings)
{
    // Every problem of one AI entry is reported under "AI/" plus the data name, and the name check
    // comes before the signal id check.
    for (const auto& [name, rule] : rules.ai_rules) {
        std::vector<std::string> problems;
        check_numeric_name(vocabulary, name, problems);
        // A shorter id would leave the rewrite positions 3 and 8 outside the string.
        if (rule.first.size() < kShortestSignalId)
            problems.push_back("signal id " + quoted(rule.first) + " is shorter than nine characters");
        for (const auto& p : problems)
            findings.push_back({rules.rule_file, "AI/" + name, p});
    }
}

// In mode 1 an ALARM key names an alarm by its document member.
void check_alarm_names(const LoadedRules& rules, const Vocabulary& vocabulary, std::vector<Finding>& findings)
{
    // Only the key is checked here; the value's alarm key and word matter only in the alarm-rules
    // mode.
    for (const auto& [key, value] : rules.alarm_rules) {
        (void)value;
        if (!vocabulary.has(key))
            findings.push_back({rules.rule_file, "ALARM/" + key, unknown_name_message(vocabulary, key)});
    }
}

// The rule's threshold is always a number; a text member compared with it
// compares by kind, not by value, so the outcome never changes.
std::string text_comparison_problem(const std::string& data_name, const std::string& word)
{
    // The verdict is computed with Json::Value's own operators on an empty text and 0.0. The
    // message then states whatever the library's cross-kind ordering gives for that word.
    const Json::Value text(""), number(0.0);
    bool holds = false;
    if (word == "upper")
        holds = text > number;
    else if (word == "lower")
        holds = text < number;
    else if (word == "equal")
        holds = text == number;
    else
        holds = text != number;
    return "data name " + quoted(data_name) + " is a text in the display document; " + quoted(word) +
           " compares it with a number, so the rule " + (holds ? "always holds" : "never holds");
}

void check_alarm_rules(const LoadedRules& rules, const Vocabulary& vocabulary, const Json::Value& settings,
                       const std::string& settings_file, std::vector<Finding>& findings)
{
    for (const auto& [key, value] : rules.alarm_rules) {
        const std::string where = "ALARM/" + key;
        // The data name is the key up to its first '_', so "temp_high" is checked as "temp".
        const std::string data_name = xk83t::split_first(key, '_').first;
        if (!vocabulary.has(data_name))
            findings.push_back({rules.rule_file, where, unknown_name_message(vocabulary, data_name)});

        const auto [alarm_key, word] = xk83t::split_first(value, ',');
        const bool known_word =
            std::find(kComparisonWords.begin(), kComparisonWords.end(), word) != kComparisonWords.end();
        // The checks run in order: a missing comma first, then an unknown word, then a text
        // member. Each value gets at most one of these three findings.
        if (value.find(',') == std::string::npos) {
            findings.push_back({rules.rule_file, where,
                                "value " + quoted(value) + " has no comparison word (alarm key,comparison)"});
        } else if (!known_word) {
            findings.push_back({rules.rule_file, where,
                                "unknown comparison word " + quoted(word) + " (upper, lower, equal or notequal)"});
        } else if (vocabulary.has(data_name) && !vocabulary.numeric(data_name)) {
            findings.push_back({rules.rule_file, where, text_comparison_problem(data_name, word)});
        }
        // The alarm key has no loaded info. The message tells a "thresholdSetting" member that
        // exists but gave no object apart from one that is missing.
        if (rules.alarm_info.count(alarm_key) == 0) {
            const Json::Value& thresholds = settings["thresholdSetting"];
            const bool present = thresholds.isObject() && thresholds.isMember(alarm_key);
            findings.push_back({rules.rule_file, where,
                                present ? "\"thresholdSetting\" member " + quoted(alarm_key) + " in " +
                                              settings_file + " is not an object"
                                        : "alarm key " + quoted(alarm_key) + " has no \"thresholdSetting\" member"});
        }
    }
}

// True only for a non-null value that converts to a non-empty text.
bool has_text(const Json::Value& member, const char* key)
{
    const Json::Value& v = member[key];
    return !v.isNull() && v.isConvertibleTo(Json::stringValue) && !v.asString().empty();
}

// The "thresholdSetting" member a limit was read from: the last one, in the
// reader's order, that names the signal and gives the whole limit.
std::string threshold_member(const Json::Value& settings, const std::string& name, const std::string& prefix)
{
    std::string found;
    const Json::Value& thresholds = settings["thresholdSetting"];
    if (!thresholds.isObject())
        return found;
    // found is overwritten on every match, so the last complete member in iteration order wins.
    // When none matches, "" is returned and the key becomes just "thresholdSetting/".
    for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
        const Json::Value& member = *it;
        if (!member.isObject() || !has_text(member, "ID") || !has_text(member, "SignalName") ||
            member["SignalName"].asString() != name)
            continue;
        // A member counts for this limit only when its Value, ReconverValue and AlarmLevel texts
        // are all present under the limit's prefix.
        if (has_text(member, (prefix + "Value").c_str()) && has_text(member, (prefix + "ReconverValue").c_str()) &&
            has_text(member, (prefix + "AlarmLevel").c_str()))
            found = it.name();
    }
    return found;
}

void check_threshold_limits(const LoadedRules& rules, const Vocabulary& vocabulary, const Json::Value& settings,
                            const std::string& settings_file, std::vector<Finding>& findings)
{
    // One entry per limit kind: its loaded map, the key prefix from kLimitKeys, and whether it
    // bounds from above. The map is held by reference, so rules must outlive the array.
    struct Limit {
        const xk83t::ThresholdMap& map;
        const char* prefix;
        bool upper;
    };
    const auto& keys = xk83t::kLimitKeys;
    const std::array<Limit, 4> limits = {{{rules.up, keys[0].prefix, true},
                                          {rules.up2, keys[1].prefix, true},
                                          {rules.low, keys[2].prefix, false},
                                          {rules.low2, keys[3].prefix, false}}};

    // A data name is checked once, under the member that gave its first limit.
    std::set<std::string> named;
    for (const auto& limit : limits)
        for (const auto& [name, rule] : limit.map) {
            // The location is looked up again for each entry, so two limits of one name can be
            // reported under different members.
            const std::string where = "thresholdSetting/" + threshold_member(settings, name, limit.prefix);
            // insert reports true only on the first sight of a name, so it gets one name check
            // across all four maps.
            if (named.insert(name).second) {
                std::vector<std::string> problems;
                check_numeric_name(vocabulary, name, problems);
                for (const auto& p : problems)
                    findings.push_back({settings_file, where, p});
            }
            const float threshold = std::get<xk83t::kThreshold>(rule);
            const float recover = std::get<xk83t::kRecoverValue>(rule);
            // An upper limit must recover below its threshold and a lower one above it, with
            // equality flagged too. An upper threshold of 80 with recovery 85 gives "recovery
            // value 85 is not below the threshold 80".
            if (limit.upper ? recover >= threshold : recover <= threshold)
                findings.push_back({settings_file, where,
                                    std::string(limit.prefix) + ": recovery value " + number_text(recover) +
                                        " is not " + (limit.upper ? "below" : "above") + " the threshold " +
                                        number_text(threshold)});
        }
}

}  // namespace

// Scans every member, keeping the smallest distance. With "tmep" against members "temp" and
// "time", the distances are 2 and 2, a tie, so "" is returned. The final test also needs the
// distance to be under the name's length, so a two-unit name at distance 2 gets no guess.
std::string closest_member(const Vocabulary& vocabulary, const std::string& name)
{
    const auto wanted = characters(name);
    std::string best;
    // The search starts one past the limit, so a member farther off never becomes best.
    std::size_t best_distance = kMostEditsOfMisspelling + 1;
    bool tie = false;
    for (const auto& [member, numeric] : vocabulary.members) {
        (void)numeric;
        const std::size_t d = edit_distance(wanted, characters(member));
        if (d < best_distance) {
            best = member;
            best_distance = d;
            tie = false;
        } else if (d == best_distance) {
            tie = true;
        }
    }
    // Nothing near, or several equally near: no guess is better than a wrong one.
    return best_distance <= kMostEditsOfMisspelling && !tie && best_distance < wanted.size() ? best : "";
}

// The count follows the same mode switch as check_loaded_rules. Mode 1 counts AI and ALARM
// entries, and mode 5 counts the entries of all four limit maps.
std::size_t rules_checked(const LoadedRules& rules)
{
    switch (rules.mode) {
    case xk83t::kModeAnalogRules: return rules.ai_rules.size() + rules.alarm_rules.size();
    case xk83t::kModeAlarmRules: return rules.alarm_rules.size();
    case xk83t::kModeThresholdLimits: return rules.up.size() + rules.up2.size() + rules.low.size() + rules.low2.size();
    default: return 0;
    }
}

std::vector<Finding> check_loaded_rules(const LoadedRules& rules, const Vocabulary& vocabulary,
                                        const Json::Value& settings, const std::string& settings_file)
{
    std::vector<Finding> findings;
    // This finding comes before any table finding. Its message joins the searched candidates with
    // ", " and leaves the parentheses empty when none were listed.
    if ((rules.mode == xk83t::kModeAnalogRules || rules.mode == xk83t::kModeAlarmRules) && rules.rule_file.empty()) {
        std::string searched;
        for (const auto& path : rules.searched)
            searched += (searched.empty() ? "" : ", ") + path;
        findings.push_back({settings_file, "rule file",
                            "alarm mode " + std::to_string(rules.mode) +
                                " takes its rules from a rule file, and none was found (searched " + searched + ")"});
    }
    // Any mode not listed adds no table findings, so only the missing-file finding, if any, is
    // returned.
    switch (rules.mode) {
    case xk83t::kModeAnalogRules:
        check_ai_rules(rules, vocabulary, findings);
        check_alarm_names(rules, vocabulary, findings);
        break;
    case xk83t::kModeAlarmRules:
        check_alarm_rules(rules, vocabulary, settings, settings_file, findings);
        break;
    case xk83t::kModeThresholdLimits:
        check_threshold_limits(rules, vocabulary, settings, settings_file, findings);
        break;
    default:
        break;  // no other mode evaluates rules
    }
    return findings;
}

}  // namespace xk83t_check_rules
