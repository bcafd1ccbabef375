// The rule checks against a small display vocabulary: every kind of mistake
// that keeps a rule from ever firing, and silence for rules that are fine.

#include <check_rules/rule_checks.h>

#include <gtest/gtest.h>

#include <json/reader.h>

#include <string>
#include <vector>

namespace {

using namespace xk83t_check_rules;

// The bool marks whether a member is a number (true) or a text (false) in the display document, as
// the findings below show for 系统总告警状态 and 更新时间.
Vocabulary vocabulary()
{
    Vocabulary v;
    v.members = {{"A路进线-电压", true}, {"A路进线-电流", true}, {"A01电压", true}, {"A02电压", true},
                 {"系统总告警状态", false}, {"更新时间", false}};
    return v;
}

// A parse failure is recorded as a test failure with the reader's errors, but the test goes on
// with whatever value was produced.
Json::Value json(const std::string& text)
{
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
    return value;
}

// Flattens each finding to "file: key: message", the same shape check-rules prints one per line.
std::vector<std::string> lines(const std::vector<Finding>& findings)
{
    std::vector<std::string> out;
    for (const auto& f : findings)
        out.push_back(f.file + ": " + f.key + ": " + f.message);
    return out;
}

// Only the id, threshold and recovery vary between the limits here; the last two constructor
// arguments are the same for all.
xk83t::ThresholdRule limit(const std::string& id, float threshold, float recover)
{
    return xk83t::ThresholdRule(id, threshold, recover, false, 1);
}

TEST(RuleChecks, AnalogRulesNeedANumericSignalAndANineCharacterId)
{
    LoadedRules rules;
    rules.mode = xk83t::kModeAnalogRules;
    rules.rule_file = "./ini/12.yaml";
    // Ids must have at least nine characters: "0418101001" has ten and passes, while "04181010"
    // has eight and is reported.
    rules.ai_rules = {{"A路进线-电压", {"0418101001", "A路进线电压"}},
                      {"A路进线电压", {"0418101002", "misspelt"}},
                      {"系统总告警状态", {"0418101003", "a text"}},
                      {"A01电压", {"04181010", "id too short"}}};
    // The alarm rule on the text member draws no finding in this mode. The unknown name "whatever"
    // is reported without a suggestion, because no member is near it.
    rules.alarm_rules = {{"系统总告警状态", "0417001001"}, {"whatever", "x"}};

    EXPECT_EQ(lines(check_loaded_rules(rules, vocabulary(), Json::Value(), "settings.json")),
              (std::vector<std::string>{
                  "./ini/12.yaml: AI/A01电压: signal id \"04181010\" is shorter than nine characters",
                  "./ini/12.yaml: AI/A路进线电压: unknown data name \"A路进线电压\" (did you mean \"A路进线-电压\"?)",
                  "./ini/12.yaml: AI/系统总告警状态: data name \"系统总告警状态\" is a text in the display document, "
                  "not a number",
                  "./ini/12.yaml: ALARM/whatever: unknown data name \"whatever\"",
              }));
}

TEST(RuleChecks, ComparisonRulesNeedASignalAWordAndAnAlarmKeyInTheSettings)
{
    LoadedRules rules;
    rules.mode = xk83t::kModeAlarmRules;
    rules.rule_file = "./ini/mobile/12.yaml";
    rules.alarm_rules = {{"A路进线-电压_1", "K1,upper"},      // fine
                         {"A路进线-电压_2", "K1,Upper"},      // word is case-sensitive
                         {"A路进线-电压_3", "K1"},            // no comparison at all
                         {"A路进线电压_1", "K2,lower"},       // misspelt, and K2 is missing
                         {"A01电压_1", "K3,equal"}};          // K3 is not an object
    // Only K1 has alarm info. The settings give K1 as an object, K3 as a plain number and no K2. A
    // rule with two problems draws two separate findings under the same key.
    rules.alarm_info = {{"K1", "N;I;S;"}};
    const Json::Value settings = json(R"({"thresholdSetting":{"K1":{"ID":"I"},"K3":5}})");

    EXPECT_EQ(lines(check_loaded_rules(rules, vocabulary(), settings, "settings.json")),
              (std::vector<std::string>{
                  "./ini/mobile/12.yaml: ALARM/A01电压_1: \"thresholdSetting\" member \"K3\" in settings.json is not "
                  "an object",
                  "./ini/mobile/12.yaml: ALARM/A路进线-电压_2: unknown comparison word \"Upper\" (upper, lower, "
                  "equal or notequal)",
                  "./ini/mobile/12.yaml: ALARM/A路进线-电压_3: value \"K1\" has no comparison word (alarm "
                  "key,comparison)",
                  "./ini/mobile/12.yaml: ALARM/A路进线电压_1: unknown data name \"A路进线电压\" (did you mean "
                  "\"A路进线-电压\"?)",
                  "./ini/mobile/12.yaml: ALARM/A路进线电压_1: alarm key \"K2\" has no \"thresholdSetting\" member",
              }));
}

TEST(RuleChecks, LimitsNeedANumericSignalAndARecoveryInsideTheAlarm)
{
    // The reader keyed the limits by signal name; the findings name the
    // member each came from (the later of two members naming one signal).
    const Json::Value settings = json(R"({"thresholdSetting":{
        "a_volt":  {"ID":"1","SignalName":"A路进线-电压","UpValue":"57","UpReconverValue":"60","UpAlarmLevel":"1"},
        "b_volt":  {"ID":"2","SignalName":"A路进线-电压","LowValue":"43","LowReconverValue":"45","LowAlarmLevel":"1",
                    "Low2Value":"40","Low2ReconverValue":"40","Low2AlarmLevel":"1"},
        "current": {"ID":"3","SignalName":"A路进线-电流","UpValue":"80","UpReconverValue":"75","UpAlarmLevel":"1",
                    "LowValue":"5","LowReconverValue":"4","LowAlarmLevel":"1"},
        "typo":    {"ID":"4","SignalName":"A01电亚","UpValue":"1","UpReconverValue":"0","UpAlarmLevel":"1",
                    "LowValue":"0","LowReconverValue":"1","LowAlarmLevel":"1"},
        "text":    {"ID":"5","SignalName":"更新时间","Up2Value":"1","Up2ReconverValue":"0","Up2AlarmLevel":"1"}}})");
    LoadedRules rules;
    rules.mode = xk83t::kModeThresholdLimits;
    // The limits are keyed by signal name, so the typo name sits in both Up and Low yet is
    // reported once. The expected order follows the Up, Up2, Low and Low2 tables.
    rules.up = {{"A路进线-电压", limit("1001", 57, 60)}, {"A路进线-电流", limit("3001", 80, 75)},
                {"A01电亚", limit("4001", 1, 0)}};
    rules.up2 = {{"更新时间", limit("5002", 1, 0)}};
    // Up needs the recovery below the threshold, so 60 over 57 fails while 75 under 80 passes. Low
    // needs it above, so 45 over 43 passes and 4 under 5 fails. Low2's 40 equal to 40 also fails,
    // because equal is not above.
    rules.low = {{"A路进线-电压", limit("2003", 43, 45)}, {"A路进线-电流", limit("3003", 5, 4)},
                 {"A01电亚", limit("4003", 0, 1)}};
    rules.low2 = {{"A路进线-电压", limit("2004", 40, 40)}};

    EXPECT_EQ(lines(check_loaded_rules(rules, vocabulary(), settings, "dev12.json")),
              (std::vector<std::string>{
                  "dev12.json: thresholdSetting/typo: unknown data name \"A01电亚\" (did you mean \"A01电压\"?)",
                  "dev12.json: thresholdSetting/a_volt: Up: recovery value 60 is not below the threshold 57",
                  "dev12.json: thresholdSetting/text: data name \"更新时间\" is a text in the display document, not "
                  "a number",
                  "dev12.json: thresholdSetting/current: Low: recovery value 4 is not above the threshold 5",
                  "dev12.json: thresholdSetting/b_volt: Low2: recovery value 40 is not above the threshold 40",
              }));
}

TEST(RuleChecks, AComparisonOnATextMemberNeverChangesItsOutcome)
{
    // The threshold is a number; the member is a text, whatever its value.
    const struct {
        const char* word;
        const char* outcome;
    } cases[] = {{"upper", "always holds"}, {"lower", "never holds"}, {"equal", "never holds"},
                 {"notequal", "always holds"}};
    // On a text member the outcome is fixed: upper and notequal always hold, lower and equal never
    // do. With an empty settings value, the text finding is the only one expected.
    for (const auto& c : cases) {
        LoadedRules rules;
        rules.mode = xk83t::kModeAlarmRules;
        rules.rule_file = "./ini/mobile/12.ini";
        rules.alarm_rules = {{"系统总告警状态_1", std::string("K1,") + c.word}};
        rules.alarm_info = {{"K1", "N;I;S;"}};
        EXPECT_EQ(lines(check_loaded_rules(rules, vocabulary(), Json::Value(), "s.json")),
                  (std::vector<std::string>{"./ini/mobile/12.ini: ALARM/系统总告警状态_1: data name "
                                            "\"系统总告警状态\" is a text in the display document; \"" +
                                            std::string(c.word) + "\" compares it with a number, so the rule " +
                                            c.outcome}))
            << c.word;
    }
}

TEST(RuleChecks, AModeThatReadsARuleFileSaysWhereNoneWasFound)
{
    // For modes 1 and 3 with no rule file found, the finding is keyed "rule file" on the settings
    // file and lists the searched paths in the order given.
    for (int mode : {xk83t::kModeAnalogRules, xk83t::kModeAlarmRules}) {
        LoadedRules rules;
        rules.mode = mode;
        rules.searched = {"./ini/12.yaml", "./ini/12.ini"};
        EXPECT_EQ(lines(check_loaded_rules(rules, vocabulary(), Json::Value(), "s.json")),
                  (std::vector<std::string>{"s.json: rule file: alarm mode " + std::to_string(mode) +
                                            " takes its rules from a rule file, and none was found (searched "
                                            "./ini/12.yaml, ./ini/12.ini)"}));
    }
    // Limits come from the settings: a mode 5 device needs no rule file.
    LoadedRules limits;
    limits.mode = xk83t::kModeThresholdLimits;
    limits.searched = {"./ini/12.yaml"};
    // A searched list alone draws no finding in mode 5.
    EXPECT_TRUE(check_loaded_rules(limits, vocabulary(), Json::Value(), "s.json").empty());
}

TEST(RuleChecks, ModesThatEvaluateNoRulesHaveNothingToCheck)
{
    // Rules that would otherwise draw unknown-name and unknown-word findings stay silent in modes
    // 0, 2, 4 and -1. This includes mode 2, although the settings checks count it as an alarm
    // mode.
    for (int mode : {0, 2, 4, -1}) {
        LoadedRules rules;
        rules.mode = mode;
        rules.ai_rules = {{"no such signal", {"x", "y"}}};
        rules.alarm_rules = {{"no such signal", "K,odd"}};
        EXPECT_TRUE(check_loaded_rules(rules, vocabulary(), Json::Value(), "s.json").empty()) << mode;
    }
}

TEST(RuleChecks, SuggestsOnlyAnUnambiguousNearName)
{
    const Vocabulary v = vocabulary();
    // A路进线电压 is one hyphen away from a single member. The 电亚 spelling ties and gets nothing, B路出线
    // is near nothing, and A0 gets nothing although it begins two member names.
    EXPECT_EQ(closest_member(v, "A路进线电压"), "A路进线-电压");
    EXPECT_EQ(closest_member(v, "A路进线-电亚"), "");  // as near to 电压 as to 电流
    EXPECT_EQ(closest_member(v, "B路出线"), "");
    EXPECT_EQ(closest_member(v, "A0"), "");
}

}  // namespace
