/*
 * Reports settings values that the plug-in would read as a number other than the one they show,
 * and limits it would drop. check_settings_values always checks appSetting/b_mode, and checks each
 * thresholdSetting member only in the threshold-limits mode. Each checker decides presence with
 * presence(), takes text with text_of(), and parses it with number_text_problem(). That last
 * function compares strtoll or strtod against the int and float range and names the value the
 * plug-in's own conversion yields.
 */
#include "settings_values.h"

#include <config/alarm_mode.h>
#include <config/number_text.h>
#include <config/threshold_settings.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace xk83t_check_rules {
namespace {

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

template <typename T>
std::string shown(T value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

// Accepts the six characters that isspace matches in the C locale, so "5 " passes but "5x" does
// not.
bool only_blanks(const char* text)
{
    for (; *text != '\0'; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != '\f' && *text != '\v')
            return false;
    return true;
}

// How the plug-in sees a member it requires: absent and null alike, and a
// text that is empty.
enum class Presence { Missing, Empty, Given };

// A value that converts to text is Empty only when that text is "". Numbers, booleans and objects
// count as Given.
Presence presence(const Json::Value& member, const char* key)
{
    const Json::Value& v = member[key];
    if (v.isNull())
        return Presence::Missing;
    if (v.isConvertibleTo(Json::stringValue) && v.asString().empty())
        return Presence::Empty;
    return Presence::Given;
}

std::string absent_reason(const char* key, Presence p)
{
    return quoted(key) + (p == Presence::Missing ? " is missing" : " is empty");
}

// The text the plug-in converts, or nothing for a value it cannot read as
// text (the settings reader stops there and says so itself).
bool text_of(const Json::Value& v, std::string& text)
{
    // Null is excluded explicitly, so an absent key gives no text rather than an empty one.
    if (!v.isConvertibleTo(Json::stringValue) || v.isNull())
        return false;
    text = v.asString();
    return true;
}

void check_mode(const Json::Value& settings, const std::string& settings_file, std::vector<Finding>& findings)
{
    const Json::Value& app = settings["appSetting"];
    std::string text;
    // An absent or unreadable b_mode, or a non-object appSetting, gives no finding here.
    if (!app.isObject() || !text_of(app["b_mode"], text))
        return;
    // A b_mode that fails to parse is reported and not checked as a mode, so it gets one finding
    // at most.
    const std::string problem = number_text_problem(text, NumberKind::Whole);
    if (!problem.empty()) {
        findings.push_back({settings_file, "appSetting/b_mode", quoted(text) + " " + problem});
        return;
    }
    const int mode = xk83t::int_from_text(text);
    // Modes that evaluate rules and the telecom-folder mode pass, and any other whole number is
    // reported.
    if (!xk83t::evaluates_rules(mode) && mode != xk83t::kModeTelecomFolder)
        findings.push_back({settings_file, "appSetting/b_mode",
                            "mode " + std::to_string(mode) + " is none of the alarm modes 1, 2, 3, 5: no rules are "
                                                             "taken or evaluated"});
}

void check_limits(const Json::Value& settings, const std::string& settings_file, std::vector<Finding>& findings)
{
    const Json::Value& members = settings["thresholdSetting"];
    if (!members.isObject())
        return;
    for (auto it = members.begin(); it != members.end(); ++it) {
        const std::string where = "thresholdSetting/" + it.name();
        const Json::Value& member = *it;
        // A non-object member, or one lacking ID or SignalName, gets only "dropped" findings. Both
        // key problems are reported before the member is skipped.
        if (!member.isObject()) {
            findings.push_back({settings_file, where, "dropped: not an object"});
            continue;
        }
        bool whole = true;
        for (const char* key : {"ID", "SignalName"}) {
            const Presence p = presence(member, key);
            if (p != Presence::Given) {
                findings.push_back({settings_file, where, "dropped: " + absent_reason(key, p)});
                whole = false;
            }
        }
        if (!whole)
            continue;
        // Each limit is judged on its own by its three keys: value and recovery must be real
        // numbers, and the level a whole number.
        for (const xk83t::LimitKeys& limit : xk83t::kLimitKeys) {
            const struct {
                const char* key;
                NumberKind kind;
            } keys[] = {{limit.value, NumberKind::Real},
                        {limit.recover_value, NumberKind::Real},
                        {limit.level, NumberKind::Whole}};
            std::vector<std::string> absent;
            for (const auto& k : keys) {
                const Presence p = presence(member, k.key);
                if (p != Presence::Given)
                    absent.push_back(absent_reason(k.key, p));
            }
            // A limit none of whose keys is given is simply not set.
            if (absent.size() == 3)
                continue;
            // A partly given limit lists every absent key in one finding and skips its number
            // checks.
            if (!absent.empty()) {
                std::string reasons;
                for (const auto& r : absent)
                    reasons += (reasons.empty() ? "" : ", ") + r;
                findings.push_back({settings_file, where, std::string(limit.prefix) + " limit dropped: " + reasons});
                continue;
            }
            // The number checks run only when all three keys are given; a key whose value is not
            // text is left to the settings reader.
            for (const auto& k : keys) {
                std::string text;
                if (!text_of(member[k.key], text))
                    continue;
                const std::string problem = number_text_problem(text, k.kind);
                if (!problem.empty())
                    findings.push_back({settings_file, where, quoted(k.key) + " " + quoted(text) + " " + problem});
            }
        }
    }
}

}  // namespace

// The checks run in order: nothing parsed, then out of range, then trailing text. Each result
// quotes the plug-in's own reading of the text.
std::string number_text_problem(const std::string& text, NumberKind kind)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    if (kind == NumberKind::Whole) {
        // Base 10 only, and errno is reset first so that an earlier ERANGE cannot leak in.
        // "3000000000" parses but exceeds INT_MAX, so it is out of range.
        const long long value = std::strtoll(begin, &end, 10);
        const std::string read_as = "read as " + shown(xk83t::int_from_text(text));
        if (end == begin)
            return "is not a number: " + read_as;
        if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
            return "is out of range: " + read_as;
        // "12.5" stops at '.', and the rest is not blank, so it is not a whole number.
        if (!only_blanks(end))
            return "is not a whole number: " + read_as;
        return {};
    }
    // strtod skips leading blanks, so " 5" is accepted. "1e39" parses but is beyond FLT_MAX, so it
    // is out of range.
    const double value = std::strtod(begin, &end);
    const std::string read_as = "read as " + shown(xk83t::float_from_text(text));
    if (end == begin)
        return "is not a number: " + read_as;
    // NaN is checked before the range because it compares false against both FLT_MAX bounds.
    if (std::isnan(value))
        return "is not a number: read as nan, which no value ever passes";
    if (std::isinf(value) || value > FLT_MAX || value < -FLT_MAX)
        return "is out of range: " + read_as;
    if (!only_blanks(end))
        return "has more than a number: " + read_as;
    return {};
}

std::vector<Finding> check_settings_values(const Json::Value& settings, int mode, const std::string& settings_file)
{
    std::vector<Finding> findings;
    if (!settings.isObject())
        return findings;
    check_mode(settings, settings_file, findings);
    // mode is the one the device read, not b_mode parsed again here, so limits are checked only
    // when the reader chose threshold limits.
    if (mode == xk83t::kModeThresholdLimits)
        check_limits(settings, settings_file, findings);
    return findings;
}

}  // namespace xk83t_check_rules
