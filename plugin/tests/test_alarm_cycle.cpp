// Whole polling cycles with rule sets of realistic size: every numeric
// signal of the document ruled. Run in the sanitizer builds too.

#include "support/fixtures.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"
#include "support/temp_workdir.h"

#include <device/xk83t.h>

#include <gtest/gtest.h>

using namespace xk83t_test;

namespace {

// Runs whole polling cycles of an XK83T against a patterned register image, with a rule on every
// numeric member of its display document, and counts the host calls each cycle makes. The fixture
// first builds the document from an all-zero cached record to learn which members hold numbers.
// Each poll then advances the manual clock one second, empties the host's log, and drives one
// RefreshStatus plus every reply the image answers. Rules come either from settings passed to
// InitSetting or from a rule file written into the temporary working directory.
class AlarmCycle : public ::testing::Test {
protected:
    AlarmCycle()
    {
        // Data id 4 is the id whose rule file the second test writes as ini/4.yaml.
        device.data_id_ = 4;
        device.set_alarm_mode(0);
        device.LoadFromCache(std::string(sizeof(XK83T_Data_t), '\0'));
        device.GenJsonData();
        const Json::Value document = device.document();
        // Only members holding doubles count as numeric, and the first test's count of 596 rests
        // on this filter.
        for (const std::string& name : document.getMemberNames())
            if (document[name].isDouble())
                numeric.push_back(name);
        // Drops whatever building the document logged, so each test starts from an empty log.
        host.clear();
    }

    int poll()
    {
        clock.advance(1);
        // Clearing here makes every count below cover one cycle only.
        host.clear();
        return host.poll(device, image);
    }

    // Members are built in declaration order, so the working directory is switched before the host
    // and device exist.
    TempWorkdir dir;
    ManualClock clock{"2024-03-05 07:04:09"};
    RecordingHost host;
    XK83T device;
    RegisterImage image = patterned_image();
    std::vector<std::string> numeric;
};

TEST_F(AlarmCycle, FourLimitsOnEveryNumericSignal)
{
    ASSERT_EQ(numeric.size(), 596u);  // identity 4, lines 14, feeders 576, climate 2
    Json::Value settings;
    settings["appSetting"]["b_mode"] = xk83t::kModeThresholdLimits;
    for (std::size_t i = 0; i < numeric.size(); ++i) {
        Json::Value& m = settings["thresholdSetting"]["m" + std::to_string(i)];
        m["ID"] = "04181" + std::to_string(1000 + i);
        m["SignalName"] = numeric[i];
        for (const char* limit : {"Up", "Up2", "Low", "Low2"}) {
            const bool upper = limit[0] == 'U';
            m[std::string(limit) + "Value"] = upper ? 1000 : 1;
            m[std::string(limit) + "ReconverValue"] = upper ? 900 : 2;
            m[std::string(limit) + "AlarmLevel"] = 2;
        }
    }
    device.InitSetting(settings);

    for (int cycle = 0; cycle < 3; ++cycle) {
        // Each cycle delivers 41 replies. Every signal gets all four limit checks each cycle,
        // whether or not its state changed, giving 4 × 596 = 2384 calls and one history save.
        EXPECT_EQ(poll(), 41);
        EXPECT_EQ(host.of("check_threshold_bool").size(), 4 * numeric.size());
        EXPECT_EQ(host.of("save_history").size(), 1u);
    }
}

TEST_F(AlarmCycle, AnalogAndComparisonRulesOnEveryNumericSignal)
{
    std::string ai = "AI:\n", alarm = "ALARM:\n";
    for (std::size_t i = 0; i < numeric.size(); ++i) {
        ai += "  " + numeric[i] + ": 0418" + std::to_string(10000 + i) + ",signal\n";
        alarm += "  " + numeric[i] + "_" + std::to_string(i) + ": key" + std::to_string(i) + ",upper\n";
        // Each rule key gets level 1 and threshold 10, so every comparison rule reaches the host.
        device.threshold_level_map_["key" + std::to_string(i)] = 1;
        device.threshold_value_map_["key" + std::to_string(i)] = 10;
    }
    dir.write("ini/4.yaml", ai + alarm);

    Json::Value settings;
    settings["appSetting"]["b_mode"] = xk83t::kModeAnalogRules;
    device.InitSetting(settings);
    EXPECT_EQ(poll(), 41);
    EXPECT_EQ(host.of("check_threshold").size(), numeric.size());

    settings["appSetting"]["b_mode"] = xk83t::kModeAlarmRules;
    device.InitSetting(settings);
    EXPECT_EQ(poll(), 41);
    EXPECT_EQ(host.of("check_threshold_bool").size(), numeric.size());
}

}  // namespace
