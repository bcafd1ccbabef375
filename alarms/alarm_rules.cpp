/*
 * Checks each configured alarm rule against the display document. A rule's key names the data
 * member: the text before its first '_'. The rule's text holds the alarm key before its first ','
 * and the comparison word after it. Level and threshold come from the device's maps under the
 * alarm key. A rule with a nonzero level and a known word reports its state through
 * CheckThresholdBool.
 */
#include "rule_evaluation.h"
#include "stream_text.h"

#include <host/console.h>

namespace xk83t {
namespace {

// Whether the comparison word holds; false in `known` for any other word.
bool compare(const std::string& word, const Json::Value& value, const Json::Value& threshold, bool& known)
{
    known = true;
    if (word == "upper")
        return value > threshold;
    if (word == "lower")
        return value < threshold;
    if (word == "equal")
        return value == threshold;
    if (word == "notequal")
        return value != threshold;
    known = false;
    return false;
}

}  // namespace

void evaluate_alarm_rules(SMDVDevice& device, Json::Value& document, const TextMap& rules, TextMap& alarm_info,
                          TextMap& signal_names)
{
    for (const auto& [key, rule] : rules) {
        const std::string data_name = split_first(key, '_').first;
        const auto [alarm_key, word] = split_first(rule, ',');
        const int level = device.threshold_level_map_[alarm_key];
        const float threshold = device.threshold_value_map_[alarm_key];
        const Json::Value& value = document[data_name];
        const std::string value_text = stream_text(value);
        console_line("dataName:", data_name, " alarmId:", alarm_key, " alarmComp:", word, " level:", level,
                     " realvalue:", value_text, " vs ", threshold);
        // A level of 0 turns the rule off, though it is still logged above.
        if (level == 0)
            continue;
        const std::string alarm_text = alarm_info[alarm_key] + value_text;
        bool known = false;
        // The float threshold is widened to a double Json::Value so that both sides of the
        // comparison are JSON values. An unknown word skips the rule rather than reporting false.
        const bool state = compare(word, value, Json::Value(static_cast<double>(threshold)), known);
        if (!known)
            continue;
        device.CheckThresholdBool(level, alarm_key, alarm_key, signal_names[alarm_key], alarm_text, state, 1);
    }
}

}  // namespace xk83t
