// Changes to the display document that do not come from a rebuild: a host
// writing through the address code 803 gave it, and the per-group builders.
// The next rebuild must cope with whatever the host left, and code 801 must
// never answer with a text the document no longer has.

#include "support/cache_cycle.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <control/control_codes.h>
#include <device/xk83t.h>

#include <json/writer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace xk83t_test;

namespace {

class DocumentChanges : public ::testing::Test {
protected:
    ManualClock clock{"2024-03-05 07:04:08"};
    RecordingHost host;
    XK83T device;
    XK83T_Data_t record = patterned_record(5);

    Json::Value* address()
    {
        Json::Value* document = nullptr;
        int out_len = 0;
        EXPECT_EQ(device.DeviceIoControl(xk83t::kControlDocumentAddress, nullptr, 0, &document, sizeof document,
                                         out_len),
                  0);
        return document;
    }
    std::string text()
    {
        std::vector<char> out(1 << 16);
        int out_len = 0;
        EXPECT_EQ(device.DeviceIoControl(xk83t::kControlDocumentText, nullptr, 0, out.data(),
                                         static_cast<int>(out.size()), out_len),
                  0);
        return std::string(out.data(), static_cast<std::size_t>(out_len));
    }
};

}  // namespace

TEST_F(DocumentChanges, AMemberAHostSwappedForAnotherComesBackAtTheNextCycle)
{
    // The first member, and one from the middle: the count stays the same
    // either way, and in the second case so does the first member.
    for (const char* removed : {"A01电压", "B25电流"}) {
        SCOPED_TRACE(removed);
        ASSERT_EQ(complete_cycle(device, clock, record), 1);
        Json::Value* document = address();
        ASSERT_NE(document, nullptr);
        const Json::Value value = (*document)[removed];
        const Json::ArrayIndex members = document->size();
        document->removeMember(removed);
        (*document)["foo"] = 7;
        ASSERT_EQ(document->size(), members);

        ASSERT_EQ(complete_cycle(device, clock, record), 1);
        const Json::Value now = device.document();
        ASSERT_TRUE(now.isMember(removed));
        EXPECT_EQ(now[removed], value);
        EXPECT_EQ(now["foo"], 7);
        EXPECT_EQ(now.size(), members + 1);
        EXPECT_EQ(text(), Json::FastWriter().write(now));
        device.with_lock([](XK83T::Guarded& g) { g.document.removeMember("foo"); });
    }
}

TEST_F(DocumentChanges, CodeDocumentTextShowsWhatAGroupBuilderWrote)
{
    ASSERT_EQ(complete_cycle(device, clock, record), 1);
    const std::string before = text();

    XK83T_Inline_t line{};
    line.voltage = {0, 5350};  // 53.5 V
    device._xk83t_Inline(reinterpret_cast<char*>(&line), "", 0, "A");
    const std::string after = text();
    EXPECT_NE(after, before);
    EXPECT_EQ(device.document()["A路进线-电压"].asDouble(), 53.5);
    EXPECT_EQ(after, Json::FastWriter().write(device.document()));

    const bool alarmed = device.document()["B7开关告警状态"] == "告警";
    unsigned short state = alarmed ? 2 : 1;
    device._xk83t_BSwitchStatus(reinterpret_cast<char*>(&state), "", 7, "7");
    EXPECT_EQ(device.document()["B7开关告警状态"], alarmed ? "未启用" : "告警");
    const std::string switched = text();
    EXPECT_NE(switched, after);
    EXPECT_EQ(switched, Json::FastWriter().write(device.document()));
}

TEST_F(DocumentChanges, CodeDocumentTextShowsAValueAHostWroteThroughTheAddress)
{
    ASSERT_EQ(complete_cycle(device, clock, record), 1);
    const std::string before = text();
    Json::Value* document = address();
    ASSERT_NE(document, nullptr);
    (*document)["环境温度"] = 99.5;
    const std::string after = text();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, Json::FastWriter().write(device.document()));
}
