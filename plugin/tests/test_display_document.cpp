/*
 * Tests the JSON document XK83T builds for display after a cycle: its 699 member names, the
 * registers and scaling behind each value, status texts, an AlertArray that keeps alarms once
 * seen, the update-time format, when a rebuild happens, and that members added by lookups survive
 * rebuilds. The fixture feeds its record through complete_cycle and reads the document back.
 * look_up and set_temperature change the device's guarded state through with_lock, as a rule
 * evaluation or a cycle in progress would.
 */
#include "support/cache_cycle.h"
#include "support/fixtures.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <device/xk83t.h>

#include <json/writer.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

using namespace xk83t_test;

namespace {

class DisplayDocument : public ::testing::Test {
protected:
    ManualClock clock{"2024-03-05 07:04:08"};  // the first cycle completes at 07:04:09
    RecordingHost host;
    XK83T device;
    XK83T_Data_t record{};

    Json::Value cycle()
    {
        // The document is returned as a copy, so later cycles do not change what a test holds.
        complete_cycle(device, clock, record);
        return device.document();
    }

    // What a rule's lookup of a signal the document lacks leaves behind.
    void look_up(const char* name)
    {
        // Json::Value's operator[] on an object adds a null member when the name is absent.
        device.with_lock([name](auto& g) { g.document[name]; });
    }
    void set_temperature(std::uint16_t tenths)
    {
        device.with_lock([tenths](auto& g) { g.record.temperature = tenths; });
    }
    double temperature_shown() { return device.document()["环境温度"].asDouble(); }
};

std::string compact(const Json::Value& value)
{
    return Json::FastWriter().write(value);
}

// Every name the document must carry, spelled out from the naming rules.
std::set<std::string> expected_member_names()
{
    // There are 13 fixed names. Each side adds 7 incoming-line names plus 48 × (6 + 1) feeder and
    // switch names, giving 343; 13 + 2 × 343 = 699.
    std::set<std::string> names = {
        "系统硬件编码", "系统软件版本号", "系统序列号1", "系统序列号2", "系统总告警状态",
        "A路进线开关告警状态", "A路进线防雷器告警状态", "B路进线开关告警状态", "B路进线防雷器告警状态",
        "环境温度", "环境湿度", "更新时间", "AlertArray"};
    for (const char* side : {"A", "B"}) {
        for (const char* q : {"电压", "电流", "有功功率", "有功电能", "正极绝缘电阻", "负极绝缘电阻", "电流负载比"})
            names.insert(std::string(side) + "路进线-" + q);
        for (int n = 1; n <= 48; ++n) {
            char label[8];
            // "%02d" gives A01..A48 for feeders, while switch names use to_string and have no
            // leading zero.
            std::snprintf(label, sizeof label, "%s%02d", side, n);
            for (const char* q : {"电压", "电流", "绝缘电阻", "有功功率", "有功电能", "电流负载比"})
                names.insert(label + std::string(q));
            names.insert(side + std::to_string(n) + "开关告警状态");
        }
    }
    return names;
}

TEST_F(DisplayDocument, AFreshDeviceHasNoDocumentUntilACycleCompletes)
{
    device.GenJsonData();
    EXPECT_TRUE(device.document().isNull());
}

TEST_F(DisplayDocument, OneBuildWritesEveryMemberUnderItsName)
{
    const Json::Value doc = cycle();
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.size(), 699u);
    const std::vector<std::string> names = doc.getMemberNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_member_names());
    // Feeders are numbered with two digits, switches without leading zeros.
    EXPECT_TRUE(doc.isMember("A01电压"));
    EXPECT_TRUE(doc.isMember("A1开关告警状态"));
    EXPECT_FALSE(doc.isMember("A1电压"));
    EXPECT_FALSE(doc.isMember("A01开关告警状态"));
}

// Two-register value of registers reg and reg + 1 of an image, as shown.
double pair_shown(const RegisterImage& image, int reg, bool is_signed, double divisor)
{
    // The first register is the high word. For example, 0xFFFF and 0xFC18 give 0xFFFFFC18, which
    // is -1000 when signed.
    const std::uint32_t raw = (std::uint32_t{image.get(reg)} << 16) | image.get(reg + 1);
    const double value = is_signed ? static_cast<double>(static_cast<std::int32_t>(raw)) : raw;
    return value / divisor;
}

TEST_F(DisplayDocument, EachMemberShowsTheRegistersOfItsFeederLineOrField)
{
    const RegisterImage image = patterned_image();
    // Polling goes through a copy, so the original image stays available for computing the
    // expected values.
    RegisterImage transport = image;
    host.poll(device, transport);
    const Json::Value doc = device.document();

    struct Case {
        const char* name;
        int reg;  // first register
        bool is_signed;
        double divisor;
    };
    // Group k starts at register 32 + 36k; quantity q of element j at +6q + 2j.
    const Case cases[] = {
        {"A路进线-电压", 4, false, 100},
        {"A路进线-有功功率", 8, true, 1000},
        {"A路进线-有功电能", 10, false, 10},
        {"B路进线-正极绝缘电阻", 26, false, 100},
        {"B路进线-电流负载比", 30, false, 100},
        {"A01电压", 32, false, 100},
        {"A12电流负载比", 32 + 36 * 3 + 30 + 4, false, 100},
        {"B01绝缘电阻", 32 + 36 * 4 + 12, true, 100},
        {"A13有功功率", 32 + 36 * 8 + 18, true, 1000},
        {"A48电流", 32 + 36 * 27 + 6 + 4, false, 100},
        {"B46有功电能", 32 + 36 * 31 + 24, false, 10},
        {"B48有功电能", 32 + 36 * 31 + 24 + 4, false, 10},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(doc.isMember(c.name)) << c.name;
        EXPECT_EQ(doc[c.name].type(), Json::realValue) << c.name;
        EXPECT_EQ(doc[c.name].asDouble(), pair_shown(image, c.reg, c.is_signed, c.divisor)) << c.name;
    }
    // Single-register members go through float; humidity is divided by 10 in single precision.
    EXPECT_EQ(doc["系统硬件编码"].asDouble(), static_cast<double>(static_cast<float>(image.get(0))));
    EXPECT_EQ(doc["系统序列号2"].asDouble(), static_cast<double>(static_cast<float>(image.get(3))));
    EXPECT_EQ(doc["环境湿度"].asDouble(), static_cast<double>(static_cast<float>(image.get(4198)) / 10.0f));
}

TEST_F(DisplayDocument, ValuesAreScaledAsTheDeviceScalesThem)
{
    record.temperature = 253;
    record.humidity = 600;
    record.hw_code = 65535;
    // Pairs are {high, low}. {0, 22050} / 100 gives 220.5, and {0x0001, 0x86A0} = 100000 / 100
    // gives 1000.0.
    record.inline_a.voltage = {0, 22050};
    record.inline_a.active_power = {0xFFFF, 0xFC18};
    record.inline_a.pos_insulation_res = {0xFFFF, 0xFC18};  // unsigned here
    record.inline_b.active_energy = {0, 12345};
    record.feeder[0].voltage[0] = {0x0001, 0x86A0};
    // Read as signed, -1000 / 100 gives -10.0 for A02.
    record.feeder[0].insulation_res[1] = {0xFFFF, 0xFC18};  // signed in feeders
    record.feeder[0].active_power[2] = {0xFFFF, 0xFC18};
    const Json::Value doc = cycle();

    const std::pair<const char*, const char*> shown[] = {
        {"环境温度", "25.299999237060547"},  // the single-precision quotient
        {"环境湿度", "60.0"},
        {"系统硬件编码", "65535.0"},
        {"A路进线-电压", "220.5"},
        {"A路进线-有功功率", "-1.0"},
        {"B路进线-有功电能", "1234.5"},
        {"A01电压", "1000.0"},
        {"A02绝缘电阻", "-10.0"},
        {"A03有功功率", "-1.0"},
        {"B48电流", "0.0"},
    };
    for (const auto& [name, text] : shown) {
        EXPECT_EQ(doc[name].type(), Json::realValue) << name;
        EXPECT_EQ(compact(doc[name]), std::string(text) + "\n") << name;
    }
    // Read unsigned, 0xFFFFFC18 = 4294966296 is divided by 100.
    EXPECT_EQ(doc["A路进线-正极绝缘电阻"].asDouble(), 4294966296.0 / 100.0);
}

TEST_F(DisplayDocument, StatusCodesShowAsTexts)
{
    const std::pair<std::uint16_t, const char*> codes[] = {
        {0, "正常"}, {1, "告警"}, {2, "未启用"}, {3, "无效值"}, {65535, "无效值"}};
    for (std::size_t i = 0; i < std::size(codes); ++i)
        record.a_switch_alarm_1_24[i] = codes[i].first;
    record.inline_b_spd_alarm = 3;
    const Json::Value doc = cycle();
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        const std::string name = "A" + std::to_string(i + 1) + "开关告警状态";
        EXPECT_EQ(doc[name], Json::Value(codes[i].second)) << name;
    }
    EXPECT_EQ(doc["B路进线防雷器告警状态"], Json::Value("无效值"));
    EXPECT_EQ(doc["A路进线开关告警状态"], Json::Value("正常"));
}

TEST_F(DisplayDocument, SwitchNumbersFollowTheFourStateArrays)
{
    // Each array holds 24 switches, so index 23 of the first A array is A24 and index 0 of the
    // second is A25.
    record.a_switch_alarm_1_24[23] = 1;   // A24
    record.b_switch_alarm_1_24[0] = 2;    // B1
    record.a_switch_alarm_25_48[0] = 1;   // A25
    record.b_switch_alarm_25_48[23] = 2;  // B48
    const Json::Value doc = cycle();
    EXPECT_EQ(doc["A24开关告警状态"], Json::Value("告警"));
    EXPECT_EQ(doc["B1开关告警状态"], Json::Value("未启用"));
    EXPECT_EQ(doc["A25开关告警状态"], Json::Value("告警"));
    EXPECT_EQ(doc["B48开关告警状态"], Json::Value("未启用"));
    for (const char* quiet : {"A23开关告警状态", "A1开关告警状态", "B24开关告警状态", "B25开关告警状态", "A48开关告警状态"})
        EXPECT_EQ(doc[quiet], Json::Value("正常")) << quiet;
}

TEST_F(DisplayDocument, SystemAlarmIsOnlyAnAlarmAtOne)
{
    const struct {
        std::uint16_t reg;
        const char* text;
        bool alert;
    } cases[] = {{0, "正常", false}, {1, "告警", true}, {2, "正常", false}, {65535, "正常", false}};
    for (const auto& c : cases) {
        record.sys_alarm = c.reg;
        const Json::Value doc = cycle();
        EXPECT_EQ(doc["系统总告警状态"], Json::Value(c.text)) << c.reg;
        EXPECT_EQ(doc["AlertArray"]["系统总告警状态"].type(), Json::booleanValue) << c.reg;
        EXPECT_EQ(doc["AlertArray"]["系统总告警状态"].asBool(), c.alert) << c.reg;
    }
}

TEST_F(DisplayDocument, IncomingLineAlertsStayOnceSeen)
{
    record.inline_a_switch_alarm = 1;
    // A status of 2 does not enter AlertArray, while the system alarm always appears there as a
    // boolean.
    record.inline_b_spd_alarm = 2;
    const Json::Value first = cycle();
    EXPECT_EQ(first["A路进线开关告警状态"], Json::Value("告警"));
    EXPECT_EQ(first["AlertArray"].getMemberNames(),
              (std::vector<std::string>{"A路进线开关告警状态", "系统总告警状态"}));

    // A cleared alarm keeps its AlertArray entry as the integer 1 even though its status text goes
    // back to normal, so three entries remain.
    record.inline_a_switch_alarm = 0;
    record.inline_b_switch_alarm = 1;
    const Json::Value doc = cycle();
    EXPECT_EQ(doc["A路进线开关告警状态"], Json::Value("正常"));
    const Json::Value& alerts = doc["AlertArray"];
    ASSERT_TRUE(alerts.isObject());
    EXPECT_EQ(alerts.size(), 3u);
    for (const char* name : {"A路进线开关告警状态", "B路进线开关告警状态"}) {
        EXPECT_EQ(alerts[name].type(), Json::intValue) << name;
        EXPECT_EQ(alerts[name].asInt(), 1) << name;
    }
    EXPECT_FALSE(alerts.isMember("B路进线防雷器告警状态"));
    EXPECT_EQ(doc.size(), 699u);
}

TEST_F(DisplayDocument, UpdateTimeHasNoLeadingZeros)
{
    EXPECT_EQ(cycle()["更新时间"], Json::Value("2024-3-5 7:4:9"));
    // The cycle completes at 10:00:00, which is shown as 10:0:0.
    clock.set("2024-11-25 09:59:59");
    EXPECT_EQ(cycle()["更新时间"], Json::Value("2024-11-25 10:0:0"));
}

TEST_F(DisplayDocument, DocumentIsRebuiltOnlyForANewCycleTime)
{
    record.temperature = 100;
    cycle();
    // The record changes without a completed cycle, so GenJsonData keeps the build from the same
    // cycle time.
    set_temperature(200);
    device.GenJsonData();
    EXPECT_EQ(temperature_shown(), 10.0);

    // A cycle completed within the same second is not a newer one.
    record.temperature = 300;
    device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record);
    EXPECT_EQ(temperature_shown(), 10.0);

    cycle();
    EXPECT_EQ(temperature_shown(), 30.0);
}

TEST_F(DisplayDocument, OutsideAlarmModesWithRulesTheDocumentWaitsForARequest)
{
    // In mode 0 a cycle leaves the document null, and GenJsonData builds from the record as it
    // stands, showing the 200 tenths set afterwards.
    device.set_alarm_mode(0);
    record.temperature = 100;
    EXPECT_TRUE(cycle().isNull());
    set_temperature(200);  // as a cycle in progress would leave it
    device.GenJsonData();
    EXPECT_EQ(temperature_shown(), 20.0);
}

TEST_F(DisplayDocument, MembersAddedByLookupsStay)
{
    // A member looked up before the first build is kept by it, giving 700 members; the second
    // lookup gives 701, both still null.
    look_up("规则里的信号");  // before the first build
    EXPECT_EQ(cycle().size(), 700u);
    look_up("另一个信号");
    record.temperature = 77;
    const Json::Value doc = cycle();
    EXPECT_EQ(doc.size(), 701u);
    EXPECT_TRUE(doc["规则里的信号"].isNull());
    EXPECT_TRUE(doc["另一个信号"].isNull());
    // 77 tenths are divided in single precision, so the value equals 7.7f rather than 7.7.
    EXPECT_EQ(doc["环境温度"].asDouble(), static_cast<double>(7.7f));
}

TEST_F(DisplayDocument, ARebuildGivesTheDocumentAFirstBuildWouldGive)
{
    // The device completes cycles at 07:04:09 and 07:04:10; the fresh device below, started at
    // 07:04:09, also completes at 07:04:10, so only the remembered alert differs.
    record = patterned_record(1);
    record.inline_a_switch_alarm = 1;
    cycle();
    record = patterned_record(2);
    record.inline_a_switch_alarm = 0;
    record.inline_b_spd_alarm = 1;
    cycle();

    // The second record, built once at the same time on a fresh device.
    clock.set("2024-03-05 07:04:09");
    XK83T once;
    complete_cycle(once, clock, record);
    Json::Value expected = once.document();
    expected["AlertArray"]["A路进线开关告警状态"] = 1;  // seen in the device's first cycle

    EXPECT_EQ(device.document(), expected);
    EXPECT_EQ(compact(device.document()), compact(expected));
}

TEST_F(DisplayDocument, ADocumentReplacedFromOutsideIsRebuiltInFull)
{
    record.temperature = 100;
    cycle();
    // Copy-assigning gives the same members in new storage, and the next build must still write
    // the new values.
    device.with_lock([](auto& g) { g.document = Json::Value(g.document); });  // same members, new storage
    record.temperature = 200;
    EXPECT_EQ(cycle()["环境温度"].asDouble(), 20.0);

    // A null document is rebuilt with all 699 members.
    device.with_lock([](auto& g) { g.document = Json::Value(); });
    EXPECT_EQ(cycle().size(), 699u);
}

TEST_F(DisplayDocument, MembersAddedByLookupsAnywhereLeaveEveryValueInItsPlace)
{
    record = patterned_record(4);
    cycle();
    // Names that sort before, between and after the document's own members.
    for (const char* name : {"0", "A01电压_", "A1开关告警状态0", "AlertArrayX", "环境温度0", "\xff"})
        look_up(name);
    record = patterned_record(5);
    cycle();
    look_up("B01电流负载比X");
    record = patterned_record(6);
    cycle();
    record = patterned_record(7);  // a build with no member added since the last
    const Json::Value doc = cycle();

    // The device completed cycles at :09 through :12, and the fresh device started at :11 also
    // completes at :12.
    clock.set("2024-03-05 07:04:11");  // the same cycle time
    XK83T once;
    complete_cycle(once, clock, record);
    const Json::Value expected = once.document();
    // Seven names were added by lookups, and no build removes them.
    EXPECT_EQ(doc.size(), 699u + 7u);
    for (const std::string& name : expected.getMemberNames()) {
        if (name == "AlertArray")  // keeps alarms of earlier cycles
            continue;
        EXPECT_EQ(doc[name], expected[name]) << name;
    }
    EXPECT_TRUE(doc["A01电压_"].isNull());
    EXPECT_TRUE(doc["\xff"].isNull());
}

TEST_F(DisplayDocument, UpdateTimeFollowsEveryCycleWhateverItsLength)
{
    // Each pair is the clock before the cycle and the time shown once the cycle has completed one
    // second later, including carries into the next minute, hour, day and year.
    const char* const times[][2] = {
        {"2024-03-05 07:04:08", "2024-3-5 7:4:9"},      {"2024-03-05 07:04:09", "2024-3-5 7:4:10"},
        {"2024-03-05 07:09:59", "2024-3-5 7:10:0"},     {"2024-03-05 09:59:59", "2024-3-5 10:0:0"},
        {"2024-03-05 10:00:00", "2024-3-5 10:0:1"},     {"2024-03-05 11:11:10", "2024-3-5 11:11:11"},
        {"2024-12-31 23:59:58", "2024-12-31 23:59:59"}, {"2024-12-31 23:59:59", "2025-1-1 0:0:0"},
        {"2025-01-01 00:00:00", "2025-1-1 0:0:1"},      {"2025-01-01 00:00:09", "2025-1-1 0:0:10"},
    };
    for (const auto& [before, shown] : times) {
        clock.set(before);
        EXPECT_EQ(cycle()["更新时间"], Json::Value(shown)) << before;
    }
}

// A host may keep a copy of the document; it must stay what it was when
// copied, through later builds and after the device is gone.
TEST_F(DisplayDocument, ACopyOfTheDocumentOutlivesLaterBuildsAndTheDevice)
{
    auto owner = std::make_unique<XK83T>();
    record = patterned_record(7);
    record.inline_a_spd_alarm = 1;
    complete_cycle(*owner, clock, record);
    // Json::Value copies hold their own members, so this copy must not change when the device
    // rebuilds or is destroyed.
    const Json::Value copy = owner->document();
    const std::string text = compact(copy);

    for (unsigned salt : {8u, 9u, 10u}) {
        record = patterned_record(salt);
        complete_cycle(*owner, clock, record);
    }
    EXPECT_NE(compact(owner->document()), text);
    owner.reset();
    EXPECT_EQ(compact(copy), text);
    EXPECT_EQ(copy.size(), 699u);
    EXPECT_EQ(copy["AlertArray"]["A路进线防雷器告警状态"], Json::Value(1));
}

TEST_F(DisplayDocument, GroupBuildersWriteWhatTheDocumentShows)
{
    record = patterned_record(3);
    const Json::Value doc = cycle();
    XK83T_Data_t shown = device.record();
    auto* bytes = reinterpret_cast<char*>(&shown);

    // Each builder device is owned by this thread alone, so the builders may
    // write its document without its lock.
    XK83T other;
    // The inline builder takes side B's block and adds 7 members. The feeder builder reads
    // feeder[4], the group of B01..B03, and adds 3 × 6 = 18 members. Each switch builder adds one
    // member, making 27 in all.
    other._xk83t_Inline(bytes + offsetof(XK83T_Data_t, inline_b), "", 0, "B");
    other._xk83t_Feeder(bytes + offsetof(XK83T_Data_t, feeder[4]), "", 0, "B01", "B02", "B03");
    // Number 25 at the first element of the second A array gives A25; number 24 at index 23 of the
    // first B array gives B24.
    other._xk83t_ASwitchStatus(bytes + offsetof(XK83T_Data_t, a_switch_alarm_25_48[0]), "", 25, "25");
    other._xk83t_BSwitchStatus(bytes + offsetof(XK83T_Data_t, b_switch_alarm_1_24[23]), "", 24, "24");
    const Json::Value built = other.document();
    ASSERT_EQ(built.size(), 7u + 18u + 2u);
    for (const std::string& name : built.getMemberNames()) {
        ASSERT_TRUE(doc.isMember(name)) << name;
        EXPECT_EQ(built[name], doc[name]) << name;
    }

    XK83T prefixed;
    // The prefix goes in front of every name, and the given labels replace the feeder names, so X3
    // reads feeder[0]'s third element, which the device shows as A03. With one switch, that makes
    // 18 + 1 = 19 members.
    prefixed._xk83t_Feeder(bytes + offsetof(XK83T_Data_t, feeder[0]), "柜1-", 0, "X1", "X2", "X3");
    prefixed._xk83t_BSwitchStatus(bytes + offsetof(XK83T_Data_t, b_switch_alarm_25_48[0]), "柜1-", 25, "25");
    const Json::Value prefixed_built = prefixed.document();
    EXPECT_EQ(prefixed_built.size(), 19u);
    EXPECT_EQ(prefixed_built["柜1-X3电流负载比"], doc["A03电流负载比"]);
    EXPECT_EQ(prefixed_built["柜1-B25开关告警状态"], doc["B25开关告警状态"]);
}

}  // namespace
