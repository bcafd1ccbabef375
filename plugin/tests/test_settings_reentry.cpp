// A host's master may call back into the device while it takes the settings
// (a cache restore, a control request answered on the same thread). The
// device holds no lock across that call, so the settings complete instead of
// deadlocking; a watchdog turns a regression into a failure, not a hang.

#include "support/cache_cycle.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <control/control_codes.h>
#include <device/xk83t.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

using namespace xk83t_test;

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

class MasterCallingBack : public RecordingHost {
public:
    XK83T* device = nullptr;
    XK83T_Data_t cached = patterned_record(3);
    int cache_result = -2;
    int document_result = -2;
    std::string document;

    int modbus_init_setting(SPModbus& master, const Json::Value& settings) override
    {
        const int result = RecordingHost::modbus_init_setting(master, settings);
        cache_result = device->LoadFromCache(reinterpret_cast<const unsigned char*>(&cached), sizeof cached);
        std::vector<char> out(1 << 16);
        int out_len = 0;
        document_result = device->DeviceIoControl(xk83t::kControlDocumentText, nullptr, 0, out.data(),
                                                  static_cast<int>(out.size()), out_len);
        if (document_result == 0)
            document.assign(out.data(), static_cast<std::size_t>(out_len));
        return result;
    }
};

}  // namespace

TEST(SettingsReentry, AMasterThatRestoresTheCacheAndReadsTheDocumentDuringInitSettingCompletes)
{
    ManualClock clock{"2024-03-05 07:04:09"};
    MasterCallingBack host;
    XK83T device;
    host.device = &device;
    Json::Value settings;
    ASSERT_TRUE(Json::Reader().parse(R"({"appSetting":{"b_mode":1}})", settings));

    std::packaged_task<int()> apply([&] { return device.InitSetting(settings); });
    std::future<int> applied = apply.get_future();
    std::thread settings_thread(std::move(apply));
    if (applied.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "InitSetting did not return: the device deadlocked on its own lock\n");
        std::_Exit(3);
    }
    settings_thread.join();

    EXPECT_EQ(applied.get(), 1);
    EXPECT_EQ(host.cache_result, 1);
    ASSERT_EQ(host.document_result, 0);
    EXPECT_EQ(host.document, device.document_text());
    // The restored record reached the document the master read.
    EXPECT_EQ(device.document()["系统硬件编码"].asDouble(), static_cast<double>(host.cached.hw_code));
    EXPECT_EQ(host.of("send_sp").size(), 1u);
}
