// The host checks each device's settings and rule file as check-rules does
// before its first cycle: warnings by default, a refusal to poll with
// --strict, and a settings document that is no object refused as such.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

void write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Line A's voltage has an upper limit whose threshold text is no number:
// the plug-in takes 0, so at any voltage the alarm is raised, then cleared
// at the recovery value, cycle after cycle.
constexpr const char* kMisreadLimit = R"({"appSetting":{"b_mode":5},"thresholdSetting":{"volt":
    {"ID":"0418101","SignalName":"A路进线-电压","UpValue":"abc","UpReconverValue":"56","UpAlarmLevel":"1"}}})";

TEST(SettingsChecksAtStart, WarnBeforeTheFirstCycle)
{
    const struct {
        const char* settings;
        const char* warning;
    } cases[] = {
        {kMisreadLimit,
         "warning: device 1: settings: thresholdSetting/volt: \"UpValue\" \"abc\" is not a number: read as 0\n"},
        {R"({"appSetting":{"b_mode":"abc"}})",
         "warning: device 1: settings: appSetting/b_mode: \"abc\" is not a number: read as 0\n"},
        // Run where there is no ./ini/ folder.
        {R"({"appSetting":{"b_mode":3}})",
         "warning: device 1: settings: rule file: alarm mode 3 takes its rules from a rule file, and none was found "
         "(searched ./ini/1.yaml, ./ini/1.ini, ./ini/xk83t.yaml, ./ini/xk83t.ini, ./ini/mobile/1.yaml, "
         "./ini/mobile/1.ini, ./ini/mobile/xk83t.yaml, ./ini/mobile/xk83t.ini)\n"},
    };
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    for (const auto& c : cases) {
        write(dir.file("settings.json"), c.settings);
        const RunResult run = run_program(host_command({"poll", "--tcp", sim.endpoint(), "--settings",
                                                        dir.file("settings.json"), "--cycles", "1", "--interval-ms",
                                                        "0", "--quiet", "--json"}),
                                          20s, dir, "host", dir.path());
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err.find(c.warning), 0u) << run.err;  // before anything else
        EXPECT_NE(run.out.find("\"data_id\":1"), std::string::npos) << run.out;  // and the cycle still ran
    }
}

TEST(SettingsChecksAtStart, StrictRefusesToPoll)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    write(dir.file("settings.json"), kMisreadLimit);
    const RunResult run =
        run_program(host_command({"poll", "--tcp", sim.endpoint(), "--settings", dir.file("settings.json"),
                                  "--cycles", "1", "--interval-ms", "0", "--quiet", "--strict", "--json"}),
                    20s, dir, "host", dir.path());
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("error: device 1: settings: thresholdSetting/volt: \"UpValue\" \"abc\" is not a number"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("refusing to poll with these settings (--strict)"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(sim.log().empty());

    // Settings with nothing to say poll under --strict as well.
    write(dir.file("settings.json"), R"({"appSetting":{"b_mode":2}})");
    const RunResult clean =
        run_program(host_command({"poll", "--tcp", sim.endpoint(), "--settings", dir.file("settings.json"),
                                  "--cycles", "1", "--interval-ms", "0", "--quiet", "--strict", "--json"}),
                    20s, dir, "host", dir.path());
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(clean.err.find("warning"), std::string::npos) << clean.err;
}

TEST(SettingsChecksAtStart, ASettingsDocumentThatIsNoObjectIsSaidToBeSo)
{
    ScratchDir dir;
    for (const char* text : {"[1,2]", "\"b_mode\"", "5"}) {
        write(dir.file("settings.json"), text);
        const RunResult run = run_program(host_command({"poll", "--tcp", "127.0.0.1:1", "--settings",
                                                        dir.file("settings.json"), "--cycles", "1"}),
                                          20s, dir, "host");
        EXPECT_EQ(run.code, 2) << text;
        EXPECT_NE(run.err.find(dir.file("settings.json") + " is not a JSON object"), std::string::npos) << run.err;
    }
}

}  // namespace
