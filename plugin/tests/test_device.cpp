/*
 * Checks an XK83T as constructed and as the provider creates it: its defaults, the message
 * Get_Value throws when it has no value, InitSetting copying the data id into the record and
 * returning the master's result, a Modbus error that only prints, and providers and devices with
 * independent lifetimes.
 */
#include "support/fixtures.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <device/xk83t.h>
#include <provider/get_providers.h>
#include <provider/xk83t_provider.h>

#include <gtest/gtest.h>

using namespace xk83t_test;

namespace {

std::string value_message(const XK83T& device)
{
    // Get_Value(0, "") throws std::out_of_range whose message says why there is no value;
    // "returned" marks a call that did not throw.
    try {
        device.Get_Value(0, "");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "returned";
}

TEST(Device, ConstructorDefaults)
{
    XK83T device;
    EXPECT_EQ(device.DeviceType(), "xk83t");
    EXPECT_EQ(device.baud_rate_, 9600);
    EXPECT_EQ(device.master_option_, 1);
    EXPECT_EQ(device.write_outcome(), xk83t::kWritePending);
    EXPECT_EQ(device.write_expect(), -1);
    EXPECT_EQ(device.alarm_mode(), xk83t::kModeAnalogRules);
    EXPECT_TRUE(device.document().isNull());
    EXPECT_FALSE(device.GetChildVDevice(0));
    EXPECT_FALSE(device.GetChildVDevice(1000));
    EXPECT_TRUE(device.GetAllChildVDevices().empty());
}

TEST(Device, ValueQueryExplainsWhyThereIsNoValue)
{
    ManualClock clock{"2024-03-05 07:04:09"};
    RecordingHost host;
    XK83T device;
    EXPECT_EQ(value_message(device), "数据未就绪");

    // RoundDone records a completed cycle at the clock's time. Up to 60 seconds later the message
    // is the first text, and from 61 seconds it is the timeout text.
    device.RoundDone();
    const std::pair<long, const char*> ages[] = {
        {0, "不支持变量"}, {60, "不支持变量"}, {61, "数据已超时"}, {3600, "数据已超时"}};
    for (const auto& [age, message] : ages) {
        clock.set("2024-03-05 07:04:09");
        clock.advance(age);
        EXPECT_EQ(value_message(device), message) << age;
    }
    // A clock set before the last cycle gives a negative age, which counts as fresh.
    clock.set("2024-03-05 07:00:00");  // set back before the last cycle
    EXPECT_EQ(value_message(device), "不支持变量");
}

TEST(Device, SettingsCopyTheDataIdIntoTheRecordAndReturnTheMastersResult)
{
    RecordingHost host;
    host.init_setting_result = 42;
    XK83T device;
    device.data_id_ = 7;
    EXPECT_EQ(device.InitSetting(Json::Value(Json::objectValue)), 42);
    const auto record = record_bytes(device);
    // data_id_ 7 appears as the record's first four bytes, low byte first.
    EXPECT_EQ(std::vector<unsigned char>(record.begin(), record.begin() + 4),
              (std::vector<unsigned char>{7, 0, 0, 0}));
    EXPECT_EQ(host.of("modbus_init_setting").size(), 1u);
}

TEST(Device, UnhandledErrorsOnlyPrint)
{
    RecordingHost host;
    XK83T device;
    device.RefreshStatus();
    host.clear();
    // An error after RefreshStatus returns 0, and its only effect is the console line.
    EXPECT_EQ(deliver_error(device), 0);
    EXPECT_EQ(host.whats(), std::vector<std::string>{"out"});
    EXPECT_EQ(host.console(), std::vector<std::string>{"SPModbus get error"});
}

TEST(Provider, EachCallGivesAFreshProvider)
{
    auto first = get_providers();
    auto second = get_providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());
    // A use count of 1 shows get_providers keeps no reference to what it returns.
    EXPECT_EQ(first[0].use_count(), 1);
}

TEST(Provider, CreatesIndependentDevices)
{
    RecordingHost host;
    auto providers = get_providers();
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
    ASSERT_NE(provider, nullptr);
    SMDVDevice* a = provider->create();
    SMDVDevice* b = provider->create();
    ASSERT_NE(a, b);
    EXPECT_EQ(a->DeviceType(), "xk83t");
    a->data_id_ = 1;
    b->data_id_ = 2;
    delete a;
    providers.clear();  // devices outlive their provider
    EXPECT_EQ(b->DataId(), 2u);
    // The remaining device still loads a zero-filled cache after its provider is gone.
    EXPECT_EQ(b->LoadFromCache(std::string(2585, '\0')), 1);
    delete b;
}

}  // namespace
