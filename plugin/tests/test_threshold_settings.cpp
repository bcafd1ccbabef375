// "thresholdSetting": alarm descriptions (mode 3) and threshold limits (mode 5).

#include "support/recording_host.h"
#include "support/temp_workdir.h"

#include <config/alarm_mode.h>
#include <config/threshold_settings.h>
#include <device/xk83t.h>

#include <gtest/gtest.h>
#include <json/reader.h>

using namespace xk83t_test;
using xk83t::kModeAlarmRules;
using xk83t::kModeThresholdLimits;
using xk83t::ThresholdRule;

namespace {

// Parses a JSON text into a value. A parse failure fails the current test without stopping it and
// prints the text, and the test goes on with whatever value the reader left.
Json::Value json(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
    return v;
}

// Keeps the console lines from the first one equal to "here 1" to the end, so only output of the
// threshold step is compared. With no such line the result is empty. Example: console {"x", "here
// 1", "y"} gives {"here 1", "y"}.
std::vector<std::string> threshold_lines(const RecordingHost& host)
{
    std::vector<std::string> out;
    bool in_step = false;
    for (const auto& line : host.console()) {
        // Once set, in_step stays true for every later line.
        in_step = in_step || line == "here 1";
        if (in_step)
            out.push_back(line);
    }
    return out;
}

// Fixture with a temporary working directory, a recording host and one device whose data_id_ is
// 12, the number that starts the "is missing" console lines below.
class ThresholdSettings : public ::testing::Test {
protected:
    ThresholdSettings() { device.data_id_ = 12; }

    // Clears the host's record, then feeds the device appSetting.b_mode set to mode and, only when
    // threshold_setting is non-empty, a thresholdSetting member holding that raw JSON text.
    // Example: init(3, "7") builds {"appSetting":{"b_mode":3},"thresholdSetting":7}.
    void init(int mode, const std::string& threshold_setting)
    {
        host.clear();
        std::string doc = R"({"appSetting":{"b_mode":)" + std::to_string(mode) + "}";
        if (!threshold_setting.empty())
            doc += R"(,"thresholdSetting":)" + threshold_setting;
        device.InitSetting(json(doc + "}"));
    }

    // Declared first, so it is constructed before the host and device and destroyed after them.
    TempWorkdir dir;
    RecordingHost host;
    XK83T device;
};

// In mode 3 with every part present, the alarm info is NMAlarmID, ID and SignalNumber, each
// followed by ';'. The SignalName is stored, and the mobile line shows level 0 and value 0, read
// from the level and value entries.
TEST_F(ThresholdSettings, MobileAlarmWithEveryPart)
{
    init(kModeAlarmRules, R"({"A01":{"SignalName":"A01电压","NMAlarmID":"nm1","ID":"id1","SignalNumber":"7"}})");
    EXPECT_EQ(threshold_lines(host), (std::vector<std::string>{
                                         "here 1", "here 2", "here A01", "mobile:A01:nm1;id1;7; level:0 value:0"}));
    device.with_lock([](auto& g) {
        EXPECT_EQ(g.alarm_info_map.at("A01"), "nm1;id1;7;");
        EXPECT_EQ(g.signal_name_map.at("A01"), "A01电压");
    });
    // The host's tables gained zero entries for the key.
    EXPECT_EQ(device.threshold_level_map_.count("A01"), 1u);
    EXPECT_EQ(device.threshold_value_map_.count("A01"), 1u);
}

// The non-object member k1 gets only its "here" line and no entries. For k2, each missing part
// logs one line and is left empty between its ';', and the numeric ID is written as its digits.
// With no SignalName the earlier name stays, and the prefilled level 2 and value 50.5 show in the
// mobile line.
TEST_F(ThresholdSettings, MobileAlarmWithMissingPartsAndOddMembers)
{
    device.threshold_level_map_["k2"] = 2;
    device.threshold_value_map_["k2"] = 50.5f;
    device.with_lock([](auto& g) { g.signal_name_map["k2"] = "earlier"; });
    init(kModeAlarmRules, R"({"k1":5,"k2":{"ID":17}})");
    EXPECT_EQ(threshold_lines(host), (std::vector<std::string>{
                                         "here 1", "here 2", "here k1", "here k2", "12 NMAlarmID is missing",
                                         "12 SignalNumber is missing", "mobile:k2:;17;; level:2 value:50.5"}));
    device.with_lock([](auto& g) {
        EXPECT_EQ(g.alarm_info_map.at("k2"), ";17;;");
        EXPECT_EQ(g.signal_name_map.at("k2"), "earlier");
        EXPECT_EQ(g.alarm_info_map.count("k1"), 0u);
    });
}

// Covers three shapes of the whole thresholdSetting. Absent gives only "here 1", and a number adds
// "here 2" with nothing per member. An array makes InitSetting throw before any
// modbus_init_setting call reaches the host.
TEST_F(ThresholdSettings, MobileShapesOfTheWholeSetting)
{
    init(kModeAlarmRules, "");
    EXPECT_EQ(threshold_lines(host), std::vector<std::string>{"here 1"});
    init(kModeAlarmRules, "7");
    EXPECT_EQ(threshold_lines(host), (std::vector<std::string>{"here 1", "here 2"}));
    host.clear();
    EXPECT_ANY_THROW(device.InitSetting(json(R"({"appSetting":{"b_mode":3},"thresholdSetting":[{"ID":1}]})")));
    EXPECT_TRUE(host.of("modbus_init_setting").empty());
}

// Mode 5 takes a limit only when the member is an object with a non-empty ID and SignalName and
// all three of value, recovery value and level. Numeric strings count, "abc" reads as 0 and
// "1e300" as FLT_MAX. The alarm id is the ID plus a per-limit suffix, 001 for Up and 004 for Low2.
TEST_F(ThresholdSettings, LimitsAreTakenOnlyWhenComplete)
{
    init(kModeThresholdLimits, R"({
      "m1": {"ID":"X", "SignalName":"A路进线-电压", "UpValue":80, "UpReconverValue":75, "UpAlarmLevel":2,
             "Up2Value":"90", "Up2ReconverValue":"85", "Up2AlarmLevel":"",
             "LowValue":"40", "LowReconverValue":"45",
             "Low2Value":"abc", "Low2ReconverValue":"1e300", "Low2AlarmLevel":"3"},
      "m2": {"ID":"", "SignalName":"B路进线-电压", "UpValue":1, "UpReconverValue":1, "UpAlarmLevel":1},
      "m3": {"ID":"Y", "UpValue":1, "UpReconverValue":1, "UpAlarmLevel":1},
      "m4": 12
    })");
    device.with_lock([](auto& g) {
        EXPECT_EQ(g.up_threshold_map,
                  (xk83t::ThresholdMap{{"A路进线-电压", ThresholdRule("X001", 80.0f, 75.0f, false, 2)}}));
        EXPECT_TRUE(g.up2_threshold_map.empty());  // empty level
        EXPECT_TRUE(g.low_threshold_map.empty());  // missing level
        EXPECT_EQ(g.low2_threshold_map,
                  (xk83t::ThresholdMap{{"A路进线-电压", ThresholdRule("X004", 0.0f, FLT_MAX, false, 3)}}));
    });
    // Mode 5 prints nothing from "here 1" on.
    EXPECT_TRUE(threshold_lines(host).empty());
}

// For two members with the same SignalName, "b" overwrites the Up limit (B001), while the Low
// limit, defined only by "a", stays as A003.
TEST_F(ThresholdSettings, TheLaterMemberWithTheSameSignalNameWinsWhatItDefines)
{
    init(kModeThresholdLimits, R"({
      "a": {"ID":"A", "SignalName":"S", "UpValue":1, "UpReconverValue":0, "UpAlarmLevel":1,
                                       "LowValue":-1, "LowReconverValue":0, "LowAlarmLevel":1},
      "b": {"ID":"B", "SignalName":"S", "UpValue":2, "UpReconverValue":1, "UpAlarmLevel":2}
    })");
    device.with_lock([](auto& g) {
        EXPECT_EQ(std::get<xk83t::kAlarmId>(g.up_threshold_map.at("S")), "B001");
        EXPECT_EQ(std::get<xk83t::kAlarmId>(g.low_threshold_map.at("S")), "A003");
    });
}

// Each mode 5 call rebuilds the maps, so a rule marked active is inactive again after the same
// setting is reloaded. A call with no thresholdSetting leaves the Up map empty.
TEST_F(ThresholdSettings, EachModeFiveCallRebuildsTheLimits)
{
    init(kModeThresholdLimits, R"({"a":{"ID":"A","SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}})");
    device.with_lock([](auto& g) { std::get<xk83t::kActive>(g.up_threshold_map.at("S")) = true; });
    init(kModeThresholdLimits, R"({"a":{"ID":"A","SignalName":"S","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}})");
    device.with_lock([](auto& g) { EXPECT_FALSE(std::get<xk83t::kActive>(g.up_threshold_map.at("S"))); });
    init(kModeThresholdLimits, "");
    device.with_lock([](auto& g) { EXPECT_TRUE(g.up_threshold_map.empty()); });
}

// In modes 0, 1, 2 and 4, a setting that would fill both the mode 3 and mode 5 tables leaves all
// of them empty and prints nothing from "here 1" on. A fresh device per mode keeps earlier loads
// out.
TEST_F(ThresholdSettings, OtherModesTakeNothing)
{
    const std::string setting =
        R"({"a":{"ID":"A","SignalName":"S","NMAlarmID":"n","SignalNumber":"1","UpValue":1,"UpReconverValue":0,"UpAlarmLevel":1}})";
    for (int mode : {0, 1, 2, 4}) {
        XK83T fresh;
        host.clear();
        fresh.InitSetting(json(R"({"appSetting":{"b_mode":)" + std::to_string(mode) + R"(},"thresholdSetting":)" +
                               setting + "}"));
        fresh.with_lock([mode](auto& g) {
            EXPECT_TRUE(g.up_threshold_map.empty() && g.alarm_info_map.empty() && g.signal_name_map.empty()) << mode;
        });
        EXPECT_TRUE(threshold_lines(host).empty()) << mode;
    }
}

}  // namespace
