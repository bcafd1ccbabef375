#include "rule_evaluation.h"
#include "stream_text.h"

#include <sdk/console.h>

#include <string_view>
#include <utility>

namespace xk83t {
namespace {

// Whether the comparison word holds; false in `known` for any other word.
bool compare(std::string_view word, const Json::Value& value, const Json::Value& threshold, bool& known)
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

// Like split_first, without copying: both parts are the whole text when the
// separator is absent.
std::pair<std::string_view, std::string_view> split_view(const std::string& text, char separator)
{
    const std::string_view whole(text);
    const auto at = whole.find(separator);
    if (at == std::string_view::npos)
        return {whole, whole};
    return {whole.substr(0, at), whole.substr(at + 1)};
}

// The document's member by name, inserted as null when absent, as the rule
// files have always been read; a lookup of a member that is there copies no
// name.
const Json::Value& member_or_inserted(Json::Value& document, std::string_view name)
{
    if (document.isObject())
        if (const Json::Value* member = document.find(name.data(), name.data() + name.size()))
            return *member;
    return document[std::string(name)];
}

// Texts reused from rule to rule and cycle to cycle, so that a steady
// evaluation allocates nothing. One set per thread: the device's lock
// serialises one device's evaluations, not those of several devices.
struct RuleTexts {
    std::string alarm_key;
    std::string value_text;
    std::string alarm_text;
};

RuleTexts& rule_texts()
{
    thread_local RuleTexts texts;
    return texts;
}

}  // namespace

void evaluate_alarm_rules(SMDVDevice& device, Json::Value& document, const TextMap& rules, TextMap& alarm_info,
                          TextMap& signal_names)
{
    RuleTexts& texts = rule_texts();
    for (const auto& [key, rule] : rules) {
        const std::string_view data_name = split_view(key, '_').first;
        const auto [alarm_key, word] = split_view(rule, ',');
        texts.alarm_key.assign(alarm_key);
        const int level = device.threshold_level_map_[texts.alarm_key];
        const float threshold = device.threshold_value_map_[texts.alarm_key];
        const Json::Value& value = member_or_inserted(document, data_name);
        texts.value_text.clear();
        append_stream_text(texts.value_text, value);
        console_line("dataName:", data_name, " alarmId:", alarm_key, " alarmComp:", word, " level:", level,
                     " realvalue:", texts.value_text, " vs ", threshold);
        if (level == 0)
            continue;
        texts.alarm_text = alarm_info[texts.alarm_key];
        texts.alarm_text += texts.value_text;
        bool known = false;
        const bool state = compare(word, value, Json::Value(static_cast<double>(threshold)), known);
        if (!known)
            continue;
        device.CheckThresholdBool(level, texts.alarm_key, texts.alarm_key, signal_names[texts.alarm_key],
                                  texts.alarm_text, state, 1);
    }
}

}  // namespace xk83t
