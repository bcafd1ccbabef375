// A display request on one thread while the polling thread completes
// cycles. Its real judge is ThreadSanitizer (scripts/test-sanitizer thread).

#include "support/manual_clock.h"
#include "support/threaded_host.h"

#include <acquisition/register_plan.h>
#include <config/alarm_mode.h>
#include <control/control_codes.h>
#include <device/xk83t.h>
#include <sdk/host_services.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace xk83t_test;

namespace {

// One cycle in which every register reads `value`.
void run_cycle(XK83T& device, unsigned short value)
{
    std::vector<unsigned short> words(SPModbus::kReplyWords, value);
    device.RefreshStatus();
    for (const xk83t::BlockRead& block : xk83t::kRegisterPlan)
        deliver_reply(device, words.data(), static_cast<unsigned>(block.count));
}

class DisplayWhilePolling : public ::testing::TestWithParam<int> {
protected:
    ManualClock clock{"2024-03-05 07:04:09"};
    SharedConsole console;
    PublishCounter host;
    XK83T device;
};

TEST_P(DisplayWhilePolling, RequestsSeeWholeDocuments)
{
    // Polling goes on until the requester has read this many documents
    // while cycles were still completing, however the threads are scheduled.
    constexpr int kMinCycles = 100;
    constexpr int kMinDocuments = 10;
    constexpr int kMaxCycles = 100000;  // ends the test should requests never succeed
    device.set_alarm_mode(GetParam());
    std::atomic<bool> polling_done{false};
    std::atomic<int> requests{0};
    std::atomic<int> whole_documents{0};
    std::vector<std::string> faults;

    std::thread requester([&] {
        std::vector<char> buffer(1 << 17);
        Json::Reader reader;
        while (!polling_done.load()) {
            int length = 0;
            const int result = device.DeviceIoControl(xk83t::kControlDocumentText, nullptr, 0, buffer.data(),
                                                      static_cast<int>(buffer.size()), length);
            ++requests;
            Json::Value doc;
            if (result != 0 || !reader.parse(std::string(buffer.data(), length), doc)) {
                faults.push_back("unreadable answer");
                continue;
            }
            if (doc.isNull())
                continue;  // no cycle completed yet
            if (doc.size() != 699u)
                faults.push_back("document of " + std::to_string(doc.size()) + " members");
            // In mode 1 every build follows a completed cycle, so all values
            // come from the same register value.
            if (GetParam() == xk83t::kModeAnalogRules && (doc["A01电压"] != doc["B48电压"] || doc["A路进线-电压"] != doc["B48电压"]))
                faults.push_back("document mixes cycles");
            ++whole_documents;
        }
    });

    int cycles = 0;
    while (cycles < kMinCycles || (whole_documents.load() < kMinDocuments && cycles < kMaxCycles)) {
        ++cycles;
        clock.advance(1);
        run_cycle(device, static_cast<unsigned short>(cycles));
        std::this_thread::yield();  // a serial line leaves the device idle between cycles
    }
    polling_done = true;
    requester.join();

    EXPECT_EQ(faults, std::vector<std::string>{});
    EXPECT_GE(whole_documents.load(), kMinDocuments);
    EXPECT_EQ(host.published.load(), cycles);
    EXPECT_EQ(console.count("rvSize is 0"), static_cast<std::size_t>(cycles));
    EXPECT_EQ(console.count("XK83T::DeviceIoControl 801"), static_cast<std::size_t>(requests.load()));
    EXPECT_EQ(console.size(), static_cast<std::size_t>(cycles + requests.load()));
    const unsigned last = static_cast<unsigned short>(cycles);
    device.GenJsonData();
    EXPECT_EQ(device.document()["A01电压"].asDouble(), (static_cast<double>(last) * 65536 + last) / 100);
}

INSTANTIATE_TEST_SUITE_P(AlarmModes, DisplayWhilePolling, ::testing::Values(xk83t::kModeAnalogRules, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

}  // namespace
