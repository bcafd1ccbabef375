// Rule evaluation of modes 1, 3 and 5 and the device's own alarm step,
// against hand-made display documents.

#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <alarms/float_text.h>
#include <alarms/rule_evaluation.h>
#include <alarms/stream_text.h>
#include <config/alarm_mode.h>
#include <device/xk83t.h>

#include <gtest/gtest.h>
#include <json/writer.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

using namespace xk83t_test;

namespace {

// Checks the device's rule evaluation one step at a time against small hand-built display
// documents, reading the outcome from the recording host's ordered log of calls and console lines.
// The free evaluation functions take the device, a document and a rule table. Steps that touch
// guarded state run inside with_lock, and CheckSignalThresholdMap expects the lock to be held
// already. The manual clock fixes the time used for report ages. The two text maps carry mode 3's
// alarm info and signal names, which evaluate_alarm_rules reads beside the device's threshold
// tables.
class AlarmRules : public ::testing::Test {
protected:
    ManualClock clock{"2024-03-05 07:04:09"};
    RecordingHost host;
    XK83T device;
    Json::Value doc{Json::objectValue};
    // Mode 3's texts from the settings, beside the host's tables.
    xk83t::TextMap alarm_info;
    xk83t::TextMap signal_names;

    // RunCheckThreshold reports the system total alarm only when this entry exists and is not
    // empty, and only in mode 1.
    void set_system_alarm_id(const std::string& id)
    {
        device.with_lock([&](auto& g) { g.alarm_rule_map["系统总告警状态"] = id; });
    }
};

TEST_F(AlarmRules, AnalogRuleChecksUnderTheRewrittenIdAndReportsUnderTheOwnId)
{
    doc["A路进线-电压"] = 53.5;
    SMDVDevice::BAOSetting fallback;
    fallback.change_report = true;
    fallback.change_step = 1;
    // The report setting is stored only under the rewritten id, so reporting under the rule's own
    // id must fall back to it.
    device.bao_settings_["abc6efgh1j"] = fallback;

    // The check goes out under the rule id with its 4th character made 6 and its 9th made 1, so
    // abcdefghij becomes abc6efgh1j, with flag 1. The report keeps the rule's own id.
    xk83t::evaluate_ai_rules(device, doc, {{"A路进线-电压", {"abcdefghij", "A路电压"}}});

    ASSERT_EQ(host.whats(), (std::vector<std::string>{"check_threshold", "check_ao_report"}));
    const HostCall check = host.calls[0];
    EXPECT_EQ(check.texts, (std::vector<std::string>{"abc6efgh1j", "A路电压"}));
    EXPECT_FLOAT_EQ(check.value, 53.5f);
    EXPECT_EQ(check.ints, std::vector<long long>{1});
    EXPECT_EQ(host.calls[1].texts, std::vector<std::string>{"abcdefghij"});
    // The report id got its own copy of the fallback setting, now updated.
    EXPECT_FLOAT_EQ(device.bao_settings_.at("abcdefghij").last_report_value, 53.5f);
    // The fallback entry itself keeps its old last value.
    EXPECT_FLOAT_EQ(device.bao_settings_.at("abc6efgh1j").last_report_value, 0.0f);
}

TEST_F(AlarmRules, AnalogRulesThatCannotBeEvaluatedArePassedOver)
{
    doc["status"] = "告警";
    doc["list"] = Json::Value(Json::arrayValue);
    doc["list"].append(1);
    doc["ok"] = 1.0;
    doc["ok2"] = 2.0;
    xk83t::evaluate_ai_rules(device, doc,
                             {
                                 {"missing", {"abcdefghij", "m"}},  // not in the document
                                 {"status", {"abcdefghij", "s"}},   // a text
                                 {"list", {"abcdefghij", "l"}},     // an array
                                 {"ok", {"short", "o"}},            // id without a 9th character
                                 {"ok2", {"abcdefghi", "o"}},
                             });
    // Of the five rules only one is evaluated. A missing member, a text, an array and an id too
    // short to rewrite are all skipped, while a 9-character id becomes abc6efgh1.
    ASSERT_EQ(host.of("check_threshold").size(), 1u);
    EXPECT_EQ(host.of("check_threshold")[0].texts[0], "abc6efgh1");
    // Looking up the missing member inserted it into the document as null.
    EXPECT_TRUE(doc.isMember("missing"));
    EXPECT_TRUE(doc["missing"].isNull());
}

TEST_F(AlarmRules, ReportFilter)
{
    struct Case {
        const char* what;
        bool change, percent, period;
        float step, percent_step, minutes;
        long age_seconds;
        float last, value;
        bool reports;
    };
    // Change step 1 from 10: 11 differs by exactly 1 and is not reported, while 11.5 and 8.5
    // differ by 1.5 and are. At 10 percent of 100, 109 passes but 111 and 89 report. A 5-minute
    // period reports a value 600 s old but not one 60 s old.
    const Case cases[] = {
        {"period, 10 min old", false, false, true, 0, 0, 5, 600, 0, 1, true},
        {"period, 1 min old", false, false, true, 0, 0, 5, 60, 0, 1, false},
        {"change within step", true, false, false, 1, 0, 0, 0, 10, 11, false},
        {"change beyond step", true, false, false, 1, 0, 0, 0, 10, 11.5f, true},
        {"change below step", true, false, false, 1, 0, 0, 0, 10, 8.5f, true},
        {"percent within", false, true, false, 0, 10, 0, 0, 100, 109, false},
        {"percent beyond", false, true, false, 0, 10, 0, 0, 100, 111, true},
        {"percent below", false, true, false, 0, 10, 0, 0, 100, 89, true},
        {"all off", false, false, false, 0, 0, 0, 0, 0, 1000, false},
    };
    for (const Case& c : cases) {
        host.clear();
        SMDVDevice::BAOSetting s;
        s.change_report = c.change;
        s.change_step = c.step;
        s.percent_report = c.percent;
        s.percent_step = c.percent_step;
        s.period_report = c.period;
        s.period_minutes = c.minutes;
        s.last_report_value = c.last;
        // The age is set back from the manual clock, so the period cases see a fixed age.
        s.last_report_time = static_cast<std::uint32_t>(clock.epoch_seconds() - c.age_seconds);
        device.bao_settings_.clear();
        device.bao_settings_["id"] = s;
        // No setting exists under the fallback id, so each decision rests on the entry stored
        // under id.
        EXPECT_EQ(device.CheckAOReport("fallback", "id", c.value), c.reports) << c.what;
        EXPECT_EQ(host.of("check_ao_report").size(), c.reports ? 1u : 0u) << c.what;
        const auto& after = device.bao_settings_.at("id");
        // A value that is not reported leaves the last reported value unchanged.
        EXPECT_FLOAT_EQ(after.last_report_value, c.reports ? c.value : c.last) << c.what;
        if (c.reports) {
            EXPECT_EQ(after.last_report_time, static_cast<std::uint32_t>(clock.epoch_seconds())) << c.what;
        }
    }
    device.bao_settings_.clear();
    // With no setting under either id, nothing is reported and no entry is created.
    EXPECT_FALSE(device.CheckAOReport("fallback", "id", 1));
    EXPECT_TRUE(device.bao_settings_.empty());
}

TEST_F(AlarmRules, ComparisonRulesCallEveryCycleWhateverTheOutcome)
{
    device.threshold_level_map_["A1"] = 1;
    device.threshold_value_map_["A1"] = 50;
    alarm_info["A1"] = "nm;id;7;";
    signal_names["A1"] = "A路电压";
    const xk83t::TextMap rules = {{"A路进线-电压_1", "A1,upper"}};
    // Upper is strictly greater: 50 against threshold 50 gives false and 50.5 gives true. Both
    // still make one call and print one line.
    for (const auto& [value, state] : {std::pair{50.0, false}, std::pair{50.5, true}}) {
        host.clear();
        doc["A路进线-电压"] = value;
        xk83t::evaluate_alarm_rules(device, doc, rules, alarm_info, signal_names);
        const std::string shown = value == 50.0 ? "50.0" : "50.5";
        EXPECT_EQ(host.console(), std::vector<std::string>{"dataName:A路进线-电压 alarmId:A1 alarmComp:upper level:1 "
                                                            "realvalue:" + shown + " vs 50"});
        ASSERT_EQ(host.of("check_threshold_bool").size(), 1u);
        const HostCall call = host.of("check_threshold_bool")[0];
        // The numbers are level, state and the sequence argument.
        EXPECT_EQ(call.ints, (std::vector<long long>{1, state, 1}));
        // The fourth text is the alarm info with the value appended as the stream output writes
        // it, so 50 shows as 50.0.
        EXPECT_EQ(call.texts, (std::vector<std::string>{"A1", "A1", "A路电压", "nm;id;7;" + shown}));
    }
}

TEST_F(AlarmRules, ComparisonWords)
{
    doc["v"] = 50.0;
    doc["t"] = "text";
    device.threshold_level_map_["k"] = 3;
    device.threshold_value_map_["k"] = 50;
    struct Case {
        const char* rule;
        const char* data;
        int calls;
        bool state;
    };
    // Comparison words are matched exactly as written. Upper and a rule with no word make no call,
    // though each still prints its console line.
    const Case cases[] = {
        {"k,upper", "v", 1, false}, {"k,lower", "v", 1, false},  {"k,equal", "v", 1, true},
        {"k,notequal", "v", 1, false}, {"k,Upper", "v", 0, false}, {"k", "v", 0, false},
        {"k,upper", "t", 1, true},    // a text orders above any number
        {"k,lower", "none", 1, true}, // a missing member reads as null, below any number
    };
    for (const Case& c : cases) {
        host.clear();
        // The data name is the rule key with its _x suffix removed.
        xk83t::evaluate_alarm_rules(device, doc, {{std::string(c.data) + "_x", c.rule}}, alarm_info, signal_names);
        EXPECT_EQ(host.console().size(), 1u) << c.rule;
        ASSERT_EQ(host.of("check_threshold_bool").size(), static_cast<std::size_t>(c.calls)) << c.rule;
        if (c.calls) {
            EXPECT_EQ(host.of("check_threshold_bool")[0].ints[1], c.state) << c.rule << " " << c.data;
        }
    }
}

TEST_F(AlarmRules, ComparisonRulesWithLevelZeroOnlyPrint)
{
    doc["v"] = 1.0;
    // An id with no entries reads as level 0 and threshold 0, and such a rule only prints.
    xk83t::evaluate_alarm_rules(device, doc, {{"v", "unknown,upper"}}, alarm_info, signal_names);
    EXPECT_EQ(host.whats(), std::vector<std::string>{"out"});
    EXPECT_EQ(host.console()[0], "dataName:v alarmId:unknown alarmComp:upper level:0 realvalue:1.0 vs 0");
    // The lookups left default entries behind in the host's tables.
    EXPECT_EQ(device.threshold_level_map_.count("unknown"), 1u);
    EXPECT_EQ(device.threshold_value_map_.count("unknown"), 1u);
}

TEST_F(AlarmRules, TwoRulesForOneSignal)
{
    doc["A路进线-电压"] = 55.0;
    device.threshold_level_map_ = {{"hi", 1}, {"lo", 2}};
    device.threshold_value_map_ = {{"hi", 57}, {"lo", 43}};
    // Two rules on one signal are each checked, each with its own call and console line.
    xk83t::evaluate_alarm_rules(device, doc, {{"A路进线-电压_1", "hi,upper"}, {"A路进线-电压_2", "lo,lower"}},
                                alarm_info, signal_names);
    const auto calls = host.of("check_threshold_bool");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].texts[0], "hi");
    EXPECT_EQ(calls[1].texts[0], "lo");
    EXPECT_EQ(host.console().size(), 2u);
}

TEST_F(AlarmRules, UpperLimitWithHysteresis)
{
    // Limit 57, recovery 55, starting inactive, level 2. The alarm raises at 57, holds at 56 and
    // clears only at 55, and every cycle still makes a call.
    xk83t::ThresholdMap up = {{"A路进线-电压", xk83t::ThresholdRule("X001", 57, 55, false, 2)}};
    const struct {
        double value;
        bool active;
        const char* text;
    } cycles[] = {{56, false, ""}, {57, true, "当前值57高于阈值:57"}, {56, true, "当前值56高于阈值:57"}, {55, false, ""}};
    for (const auto& c : cycles) {
        host.clear();
        doc["A路进线-电压"] = c.value;
        device.with_lock([&](auto& g) {
            g.document = doc;
            device.CheckSignalThresholdMap(up, true);  // wants mutex_ held
        });
        ASSERT_EQ(host.of("check_threshold_bool").size(), 1u) << c.value;
        const HostCall call = host.of("check_threshold_bool")[0];
        EXPECT_EQ(call.ints, (std::vector<long long>{2, c.active, 1})) << c.value;
        // The texts are signal name, id, the value as float_text writes it, and the alarm text
        // only while active.
        EXPECT_EQ(call.texts, (std::vector<std::string>{"A路进线-电压", "X001", xk83t::float_text(float(c.value)), c.text}));
    }
}

TEST_F(AlarmRules, LowerLimitTextAndNumberFormat)
{
    // Lower limit 43 with recovery 45, level 1. As a float, 42.3 prints as 42.2999992 at nine
    // significant digits.
    xk83t::ThresholdMap low = {{"v", xk83t::ThresholdRule("Y003", 43, 45, false, 1)}};
    doc["v"] = 42.3;
    xk83t::check_threshold_map(device, doc, low, false);
    const HostCall call = host.of("check_threshold_bool").at(0);
    EXPECT_EQ(call.texts[2], "42.2999992");
    EXPECT_EQ(call.texts[3], "当前值42.2999992低于阈值:43");

    EXPECT_EQ(xk83t::float_text(57.5f), "57.5");
    EXPECT_EQ(xk83t::float_text(0.1f), "0.100000001");
    EXPECT_EQ(xk83t::float_text(1e20f), "1.00000002e+20");
}

TEST_F(AlarmRules, LimitsOnMissingOrNonNumericSignalsMakeNoCall)
{
    doc["text"] = "正常";
    xk83t::ThresholdMap up = {{"text", xk83t::ThresholdRule("A001", 1, 0, false, 1)},
                              {"absent", xk83t::ThresholdRule("B001", 1, 0, false, 1)}};
    // Unlike comparison rules, limit checks on a text or an absent member make no call, insert
    // nothing, and leave the rule inactive.
    xk83t::check_threshold_map(device, doc, up, true);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(doc.isMember("absent"));
    EXPECT_FALSE(std::get<xk83t::kActive>(up.at("text")));
}

TEST_F(AlarmRules, ModeFiveRunsTheFourMapsInOrder)
{
    // At 100 both upper limits (90 and 95) are crossed, and neither lower one (10 and 5) is.
    device.with_lock([](auto& g) {
        g.document["S"] = 100.0;
        g.up_threshold_map["S"] = xk83t::ThresholdRule("I001", 90, 80, false, 1);
        g.up2_threshold_map["S"] = xk83t::ThresholdRule("I002", 95, 85, false, 2);
        g.low_threshold_map["S"] = xk83t::ThresholdRule("I003", 10, 20, false, 3);
        g.low2_threshold_map["S"] = xk83t::ThresholdRule("I004", 5, 15, false, 4);
        g.alarm_mode = xk83t::kModeThresholdLimits;
    });
    // In mode 5, RoundDone runs the up, up2, low and low2 maps in that order.
    device.RoundDone();
    std::vector<std::string> ids;
    for (const auto& call : host.of("check_threshold_bool"))
        ids.push_back(call.texts[1]);
    EXPECT_EQ(ids, (std::vector<std::string>{"I001", "I002", "I003", "I004"}));
    device.with_lock([](auto& g) {
        EXPECT_TRUE(std::get<xk83t::kActive>(g.up_threshold_map["S"]));
        EXPECT_TRUE(std::get<xk83t::kActive>(g.up2_threshold_map["S"]));
        EXPECT_FALSE(std::get<xk83t::kActive>(g.low_threshold_map["S"]));
    });
}

TEST_F(AlarmRules, SystemTotalAlarmInModeOne)
{
    set_system_alarm_id("X");
    // Only register value 1 counts as active; both 0 and 2 report the alarm clear.
    for (const auto& [reg, state] : {std::pair{1, true}, std::pair{0, false}, std::pair{2, false}}) {
        host.clear();
        device.with_lock([reg = reg](auto& g) { g.record.sys_alarm = static_cast<std::uint16_t>(reg); });
        // Each call sends the current sequence and then steps it by one, so the sequence is reset
        // before every round.
        device.check_seq_ = 1;
        device.RunCheckThreshold();
        ASSERT_EQ(host.calls.size(), 1u);
        const HostCall call = host.calls[0];
        EXPECT_EQ(call.what, "check_threshold_bool");
        EXPECT_EQ(call.ints, (std::vector<long long>{2, state, 1})) << reg;
        // The id is sent as the first two texts and the alarm name as the last two.
        EXPECT_EQ(call.texts, (std::vector<std::string>{"X", "X", "系统总告警状态", "系统总告警状态"}));
        EXPECT_EQ(device.check_seq_, 2);
    }
}

TEST_F(AlarmRules, NoSystemTotalAlarmWithoutAnIdOrOutsideModeOne)
{
    device.RunCheckThreshold();  // no entry
    set_system_alarm_id("");
    device.RunCheckThreshold();  // empty id
    set_system_alarm_id("X");
    // Mode 1 is left out of this loop, so none of these calls reach the host.
    for (int mode : {0, 2, 3, 4, 5}) {
        device.set_alarm_mode(mode);
        device.RunCheckThreshold();
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(AlarmRules, SystemTotalAlarmWithinACycle)
{
    set_system_alarm_id("X");
    device.with_lock([](auto& g) { g.record.sys_alarm = 1; });
    // A whole round reaches the same step without a mode set here, sending level 2, state 1 and
    // sequence 1.
    device.RoundDone();
    const auto calls = host.of("check_threshold_bool");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ints, (std::vector<long long>{2, 1, 1}));
    EXPECT_EQ(device.check_seq_, 2);
}

// Alarm texts show numbers exactly as printf's "%.*g" at precision 9 and
// as the JSON library's stream output write them, however they are made.
TEST(NumberTexts, FloatTextIsWhatPrintfWrites)
{
    // Fixed values cover signed zero, limits, the smallest subnormal and both infinities, beside
    // the sampled bit patterns.
    std::vector<float> values = {0.0f, -0.0f, 57.5f, 57.0f, 0.1f, 42.3f, 1e20f, -1e-20f, 123456789.0f,
                                 std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
    // A spread over every exponent and sign, NaNs included.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        // A stride of 65521 through all 2^32 patterns gives about 65,550 floats across every
        // exponent and sign, NaNs among them.
        const auto pattern = static_cast<std::uint32_t>(bits);
        float value;
        std::memcpy(&value, &pattern, sizeof value);
        values.push_back(value);
    }
    for (float value : values) {
        char expected[64];
        // The float is widened to double, as printf receives it.
        std::snprintf(expected, sizeof expected, "%.*g", 9, static_cast<double>(value));
        ASSERT_EQ(xk83t::float_text(value), expected);
    }
}

TEST(NumberTexts, StreamTextIsWhatTheStreamOutputWrites)
{
    // A value carrying a comment, so both writers must treat comments alike.
    Json::Value commented(1.5);
    commented.setComment(std::string("// set by hand"), Json::commentAfterOnSameLine);
    Json::Value object(Json::objectValue);
    object["电压"] = 53.5;
    const Json::Value values[] = {Json::Value(),     Json::Value(50.0),  Json::Value(50.5),
                                  Json::Value(25.299999237060547), Json::Value(-1.0), Json::Value(1e21),
                                  Json::Value(1e-7), Json::Value(42949662.96), Json::Value(0.1),
                                  Json::Value(-0.0), Json::Value("正常"), Json::Value(7),
                                  Json::Value(7u),   Json::Value(true),  object,
                                  commented};
    for (const Json::Value& value : values) {
        std::ostringstream expected;
        expected << value;
        // Null, reals, integers of both signs, a boolean, an object and the commented value must
        // all match operator<< byte for byte.
        EXPECT_EQ(xk83t::stream_text(value), expected.str());
    }
}

}  // namespace
