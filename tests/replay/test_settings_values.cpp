// The values the plug-in reads from a settings document as number texts:
// each text that would be read as something other than it shows, and each
// limit dropped for a missing key, is named with what the plug-in takes.

#include <check_rules/settings_values.h>
#include <config/alarm_mode.h>

#include <gtest/gtest.h>

#include <json/reader.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xk83t_check_rules;

// Same helper as in the rule-check tests: a parse failure fails the test, which carries on with
// the value produced.
Json::Value json(const std::string& text)
{
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
    return value;
}

std::vector<std::string> lines(const std::vector<Finding>& findings)
{
    std::vector<std::string> out;
    for (const auto& f : findings)
        out.push_back(f.file + ": " + f.key + ": " + f.message);
    return out;
}

TEST(SettingsValues, NamesWhatANumberTextIsReadAs)
{
    const struct {
        const char* text;
        NumberKind kind;
        const char* problem;
    } cases[] = {
        {"57", NumberKind::Real, ""},
        {" -3.5e1 ", NumberKind::Real, ""},
        {"abc", NumberKind::Real, "is not a number: read as 0"},
        {"", NumberKind::Real, "is not a number: read as 0"},
        {"53.5V", NumberKind::Real, "has more than a number: read as 53.5"},
        {"1e50", NumberKind::Real, "is out of range: read as 3.40282e+38"},
        {"-1e400", NumberKind::Real, "is out of range: read as -inf"},
        {"nan", NumberKind::Real, "is not a number: read as nan, which no value ever passes"},
        {"2", NumberKind::Whole, ""},
        {"abc", NumberKind::Whole, "is not a number: read as 0"},
        {"2x", NumberKind::Whole, "is not a whole number: read as 2"},
        {"1.5", NumberKind::Whole, "is not a whole number: read as 1"},
        {"99999999999", NumberKind::Whole, "is out of range: read as 2147483647"},
        {"-99999999999999999999", NumberKind::Whole, "is out of range: read as -2147483648"},
    };
    // An empty result means the text is read as it shows. Real texts may carry surrounding spaces,
    // and a trailing unit keeps the leading number (53.5V reads 53.5). Values beyond the float
    // range are pinned: 1e50 becomes the largest float and -1e400 becomes -inf. A nan text parses,
    // but no value ever passes a comparison with it. Whole texts drop a fraction (1.5 reads 1) and
    // pin overflow to the int limits.
    for (const auto& c : cases)
        EXPECT_EQ(number_text_problem(c.text, c.kind), c.problem) << c.text;
}

TEST(SettingsValues, AModeTextIsCheckedInEveryMode)
{
    const struct {
        const char* settings;
        int mode;
        const char* finding;
    } cases[] = {
        {R"({"appSetting":{"b_mode":"abc"}})", 0, "s.json: appSetting/b_mode: \"abc\" is not a number: read as 0"},
        {R"({"appSetting":{"b_mode":true}})", 0, "s.json: appSetting/b_mode: \"true\" is not a number: read as 0"},
        {R"({"appSetting":{"b_mode":"3x"}})", 3, "s.json: appSetting/b_mode: \"3x\" is not a whole number: read as 3"},
        {R"({"appSetting":{"b_mode":7}})", 7,
         "s.json: appSetting/b_mode: mode 7 is none of the alarm modes 1, 2, 3, 5: no rules are taken or evaluated"},
        {R"({"appSetting":{"b_mode":"5"}})", 5, ""},
        {R"({"appSetting":{"b_mode":2}})", 2, ""},
        {R"({"appSetting":{}})", 1, ""},
    };
    for (const auto& c : cases) {
        // The mode passed is the one the caller has already resolved, but the b_mode text itself
        // is checked in every mode. So even mode 0 reports "abc" and a JSON true, while a missing
        // b_mode draws nothing.
        const auto found = lines(check_settings_values(json(c.settings), c.mode, "s.json"));
        EXPECT_EQ(found, std::string(c.finding).empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.finding})
            << c.settings;
    }
}

TEST(SettingsValues, LimitsThatAreDroppedOrMisreadAreNamed)
{
    // The expected findings run in member-name order. "volt" keeps its limits although "abc" reads
    // as 0, and its level is range-checked even as a JSON number. "partial" loses only Up2, with
    // both faults named in one finding, while its complete Low2 passes. "fine" uses plain JSON
    // numbers and draws nothing.
    const Json::Value settings = json(R"({"appSetting":{"b_mode":5},"thresholdSetting":{
        "volt":    {"ID":"1","SignalName":"A路进线-电压","UpValue":"abc","UpReconverValue":"56","UpAlarmLevel":"1",
                    "LowValue":"43","LowReconverValue":"45","LowAlarmLevel":99999999999},
        "no_id":   {"SignalName":"A路进线-电流","UpValue":"80","UpReconverValue":"75","UpAlarmLevel":"1"},
        "blank":   {"ID":"3","SignalName":"","UpValue":"80","UpReconverValue":"75","UpAlarmLevel":"1"},
        "partial": {"ID":"4","SignalName":"A01电压","Up2Value":"60","Up2AlarmLevel":"","Low2Value":"40",
                    "Low2ReconverValue":"41","Low2AlarmLevel":"2"},
        "number":  5,
        "fine":    {"ID":"6","SignalName":"环境温度","UpValue":40,"UpReconverValue":38.5,"UpAlarmLevel":1}}})");
    EXPECT_EQ(lines(check_settings_values(settings, xk83t::kModeThresholdLimits, "dev.json")),
              (std::vector<std::string>{
                  "dev.json: thresholdSetting/blank: dropped: \"SignalName\" is empty",
                  "dev.json: thresholdSetting/no_id: dropped: \"ID\" is missing",
                  "dev.json: thresholdSetting/number: dropped: not an object",
                  "dev.json: thresholdSetting/partial: Up2 limit dropped: \"Up2ReconverValue\" is missing, "
                  "\"Up2AlarmLevel\" is empty",
                  "dev.json: thresholdSetting/volt: \"UpValue\" \"abc\" is not a number: read as 0",
                  "dev.json: thresholdSetting/volt: \"LowAlarmLevel\" \"99999999999\" is out of range: read as "
                  "2147483647",
              }));
    // Only mode 5 reads limits.
    EXPECT_TRUE(check_settings_values(settings, xk83t::kModeAlarmRules, "dev.json").empty());
}

}  // namespace
