/*
 * Tests how XK83T::DeviceIoControl answers each control code. Register writes go to the host's
 * write calls and arm an expected echo. Host requests reach the host only with a body the JSON
 * reader accepts. The document text and the document address are copied out only when the caller's
 * buffer fits them, and any other code gets the current write outcome before the host handles it.
 * RecordingHost logs every host call and console line, and complete_write first puts the device
 * into a known write state, so each test can see exactly what its request changed.
 */
#include "support/cache_cycle.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <config/alarm_mode.h>
#include <control/control_codes.h>
#include <device/xk83t.h>

#include <json/writer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace xk83t_test;
using xk83t::kControlDocumentAddress;
using xk83t::kControlDocumentText;
using xk83t::kControlHostRequest;
using xk83t::kControlHostRequestUnlessMode1;
using xk83t::kControlMultipleWrite;
using xk83t::kControlSingleWrite;
using xk83t::kWriteEchoed;
using xk83t::kWriteMismatch;
using xk83t::kWritePending;

namespace {

class ControlRequests : public ::testing::Test {
protected:
    ManualClock clock{"2024-03-05 07:04:08"};
    RecordingHost host;
    XK83T device;

    // in_len is the vector's size, so an empty vector sends length 0; the fixture's out_len is
    // where the device reports a length.
    int request(int code, const std::vector<unsigned char>& in, void* out = nullptr, int out_cap = 0)
    {
        return device.DeviceIoControl(code, in.data(), static_cast<int>(in.size()), out, out_cap, out_len);
    }
    // The string's bytes are sent without a terminator, and the answer goes to the fixture's
    // 64-byte out buffer.
    int request_text(int code, const std::string& body)
    {
        return device.DeviceIoControl(code, body.data(), static_cast<int>(body.size()), out, sizeof out, out_len);
    }
    // A write of register 1 to `value` answered by the device: echoed, or
    // with another value. Leaves the outcome set and the host's log empty.
    void complete_write(unsigned char value, bool echoed)
    {
        // Input bytes are the address and then the value, each low byte first: {1, 0, value, 0}
        // writes register 1.
        request(kControlSingleWrite, {1, 0, value, 0});
        // Adding 1 to the promoted value gives a reply that never equals the value, even for 255,
        // which becomes 256.
        const unsigned short reply[] = {static_cast<unsigned short>(echoed ? value : value + 1)};
        deliver_reply(device, reply, 1);
        ASSERT_EQ(device.write_outcome(), echoed ? kWriteEchoed : kWriteMismatch);
        // Clearing the log leaves only what the test's own request causes.
        host.clear();
    }

    // The 4-byte answer to a code the device does not handle itself.
    int write_outcome()
    {
        int answer = 0;
        int length = 0;
        // Code 999 is forwarded to the host, and the device fills the 4-byte buffer with its write
        // outcome first; with no handler set, that outcome is what comes back.
        device.DeviceIoControl(999, nullptr, 0, &answer, sizeof answer, length);
        return answer;
    }

    // out_len starts at -7 so a request that never writes a length can be told apart from any
    // length the device reports.
    unsigned char out[64] = {};
    int out_len = -7;
};

std::string line_of(int code)
{
    return "XK83T::DeviceIoControl " + std::to_string(code);
}

TEST_F(ControlRequests, SingleRegisterWriteSendsTheValueAndExpectsItsEcho)
{
    // A mismatch is left first so the new request's reset to pending can be seen.
    complete_write(7, false);
    // {0x10, 0x00, 0x2C, 0x01} decodes to address 0x0010 = 16 and value 0x012C = 300.
    EXPECT_EQ(request(kControlSingleWrite, {0x10, 0x00, 0x2C, 0x01}), 0);
    // Each request prints first and opens the port before it writes.
    EXPECT_EQ(host.whats(), (std::vector<std::string>{"out", "open_port", "write"}));
    EXPECT_EQ(host.console(), std::vector<std::string>{line_of(kControlSingleWrite)});
    EXPECT_EQ(host.of("write")[0].ints, (std::vector<long long>{16, 300}));
    EXPECT_EQ(device.state_, kControlSingleWrite);
    EXPECT_EQ(device.write_expect(), 300);
    EXPECT_EQ(device.write_outcome(), kWritePending);
    EXPECT_EQ(out_len, -7);  // no output

    // Reading the outcome through code 999 does not settle a pending write.
    EXPECT_EQ(write_outcome(), kWritePending);  // still pending
    // A two-word reply whose first word is 300 is taken as the echo.
    const unsigned short echo[] = {300, 16};
    EXPECT_EQ(deliver_reply(device, echo, 2), 0);
    EXPECT_EQ(write_outcome(), kWriteEchoed);

    // Repeating the same request sets the outcome back to pending, so the reply of 301 is judged
    // afresh.
    request(kControlSingleWrite, {0x10, 0x00, 0x2C, 0x01});
    const unsigned short wrong[] = {301};
    deliver_reply(device, wrong, 1);
    EXPECT_EQ(write_outcome(), kWriteMismatch);
}

TEST_F(ControlRequests, MultipleRegisterWriteTakesWholeWordsAfterTheAddress)
{
    // After the two address bytes (0x0020 = 32), each pair of bytes is one word, low byte first,
    // giving 1, 2, 3 and 0x1234. The expectation is the word count, 4.
    EXPECT_EQ(request(kControlMultipleWrite, {0x20, 0x00, 1, 0, 2, 0, 3, 0, 0x34, 0x12}), 0);
    EXPECT_EQ(host.whats(), (std::vector<std::string>{"out", "open_port", "write_multi"}));
    EXPECT_EQ(host.of("write_multi")[0].ints, (std::vector<long long>{32, 1, 2, 3, 0x1234}));
    EXPECT_EQ(device.state_, kControlMultipleWrite);
    EXPECT_EQ(device.write_expect(), 4);

    host.clear();
    // Nine bytes leave (9 - 2) / 2 = 3 whole words, so the expectation becomes 3.
    EXPECT_EQ(request(kControlMultipleWrite, {0x20, 0x00, 1, 0, 2, 0, 3, 0, 0xFF}), 0);  // the odd byte is not used
    EXPECT_EQ(host.of("write_multi")[0].ints, (std::vector<long long>{32, 1, 2, 3}));
    EXPECT_EQ(device.write_expect(), 3);
    // The reply {16, 3} carries the expected count 3 as its second word and counts as the echo.
    const unsigned short echo[] = {16, 3};
    deliver_reply(device, echo, 2);
    EXPECT_EQ(write_outcome(), kWriteEchoed);
}

TEST_F(ControlRequests, AWriteWithoutAValueIsRefusedAndChangesNothing)
{
    // Ten bytes are enough for either write. The cases change only the pointer and the length: too
    // few bytes for an address and one word, zero, null or negative.
    const unsigned char bytes[10] = {0x10, 0x00, 0x2C, 0x01, 1, 0, 2, 0, 3, 0};
    const struct {
        int code;
        const void* in;
        int in_len;
    } cases[] = {
        {kControlSingleWrite, bytes, 3},      {kControlSingleWrite, bytes, 0},
        {kControlSingleWrite, nullptr, 4},    {kControlSingleWrite, bytes, -4},
        {kControlMultipleWrite, bytes, 3},    {kControlMultipleWrite, bytes, 2},
        {kControlMultipleWrite, nullptr, 10}, {kControlMultipleWrite, bytes, -10},
        {kControlHostRequest, nullptr, 5},    {kControlHostRequest, bytes, -1},
        {kControlHostRequestUnlessMode1, nullptr, 5},
    };
    for (const auto& c : cases) {
        // Alarm mode 1 is set for every case, so even code kControlHostRequestUnlessMode1, which
        // skips the JSON check in that mode, has to refuse a null body.
        device.set_alarm_mode(xk83t::kModeAnalogRules);
        complete_write(77, false);
        // state_ is forced to an unrelated value so any assignment by a refused request would
        // show.
        device.state_ = 51;
        EXPECT_EQ(device.DeviceIoControl(c.code, c.in, c.in_len, out, sizeof out, out_len), -1)
            << c.code << " " << c.in_len;
        EXPECT_EQ(host.console(), std::vector<std::string>{line_of(c.code)});
        // The console print is the only host call, so these refusals come before the port is
        // opened.
        EXPECT_EQ(host.calls.size(), 1u) << c.code << " " << c.in_len;
        EXPECT_EQ(device.state_, 51);
        EXPECT_EQ(device.write_outcome(), kWriteMismatch);
        EXPECT_EQ(device.write_expect(), 77);
    }
}

TEST_F(ControlRequests, HostRequestsReachTheHostOnlyWithAJsonBody)
{
    // Whatever the host returns becomes the request's result.
    host.io_control_result = 7;
    complete_write(5, true);
    const std::string body = R"({"signal_id":"0418101001"})";
    EXPECT_EQ(request_text(kControlHostRequest, body), 7);
    EXPECT_EQ(host.whats(), (std::vector<std::string>{"out", "open_port", "host_io_control"}));
    // The host gets the code, the body length and the full output capacity of 64.
    EXPECT_EQ(host.of("host_io_control")[0].ints,
              (std::vector<long long>{kControlHostRequest, static_cast<long long>(body.size()), sizeof out}));
    EXPECT_EQ(device.state_, kControlHostRequest);
    // Forwarding resets the echoed outcome left by complete_write to pending.
    EXPECT_EQ(device.write_outcome(), kWritePending);

    const std::string refused[] = {
        R"({"signal_id":"04181)",   // cut off inside a string
        "",                         // nothing at all
        std::string(5000, '['),     // nested deeper than the reader goes
    };
    // Unlike a null body, a body the reader rejects still opens the port, but the host is never
    // asked and no length is written.
    for (const std::string& text : refused) {
        host.clear();
        out_len = -7;
        EXPECT_EQ(request_text(kControlHostRequest, text), -1) << text.substr(0, 20);
        EXPECT_EQ(host.whats(), (std::vector<std::string>{"out", "open_port"}));
        EXPECT_EQ(out_len, -7);
    }

    // Exactly in_len bytes are the body, whatever follows them.
    host.clear();
    const char buffer[] = "[1,2]";
    // Three bytes give "[1," which does not parse, while five give the whole array.
    EXPECT_EQ(device.DeviceIoControl(kControlHostRequest, buffer, 3, out, sizeof out, out_len), -1);
    EXPECT_EQ(device.DeviceIoControl(kControlHostRequest, buffer, 5, out, sizeof out, out_len), 7);
}

TEST_F(ControlRequests, Code320ChecksTheBodyOutsideAlarmMode1)
{
    // In alarm mode 1 the body goes to the host unchecked; in the other modes a broken body is
    // refused with -1.
    host.io_control_result = 5;
    const std::string broken = R"({"signal_id":)";
    const std::string good = R"({"signal_id":"1"})";
    const struct {
        int mode;
        const std::string& body;
        int result;
    } cases[] = {
        {xk83t::kModeAnalogRules, broken, 5}, {xk83t::kModeAnalogRules, good, 5},
        {xk83t::kModeAlarmRules, broken, -1}, {xk83t::kModeAlarmRules, good, 5},
        {0, broken, -1},
    };
    for (const auto& c : cases) {
        device.set_alarm_mode(c.mode);
        complete_write(5, true);
        EXPECT_EQ(request_text(kControlHostRequestUnlessMode1, c.body), c.result) << c.mode << " " << c.body;
        // The host is asked only when the request did not fail.
        EXPECT_EQ(host.of("host_io_control").size(), c.result == -1 ? 0u : 1u);
        // The port is opened once per request in every mode, including refusals.
        EXPECT_EQ(host.of("open_port").size(), 1u);
        EXPECT_EQ(device.state_, kControlHostRequestUnlessMode1);
        // Even refused requests reset the outcome to pending, so the reset comes before the body
        // check.
        EXPECT_EQ(device.write_outcome(), kWritePending);
    }
}

TEST_F(ControlRequests, DocumentTextFitsExactlyOrReportsItsLength)
{
    XK83T_Data_t record{};
    record.temperature = 253;
    complete_cycle(device, clock, record);
    const std::string expected = Json::FastWriter().write(device.document());
    ASSERT_GT(expected.size(), 699u);

    // Padding the buffer past the text with '#' shows whether anything is written beyond the
    // reported length.
    std::vector<char> buffer(expected.size() + 8, '#');
    host.clear();
    // A capacity equal to the text length succeeds, because no terminator is added.
    EXPECT_EQ(device.DeviceIoControl(kControlDocumentText, nullptr, 0, buffer.data(), static_cast<int>(expected.size()), out_len), 0);
    EXPECT_EQ(out_len, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
    EXPECT_EQ(buffer[expected.size()], '#');  // no terminating NUL
    EXPECT_EQ(host.whats(), std::vector<std::string>{"out"});
    EXPECT_EQ(host.console(), std::vector<std::string>{line_of(kControlDocumentText)});

    std::vector<char> small(expected.size(), '#');
    out_len = 0;
    // One byte short fails and writes nothing, but out_len still reports the size needed, so a
    // caller can retry with that size.
    EXPECT_EQ(device.DeviceIoControl(kControlDocumentText, nullptr, 0, small.data(), static_cast<int>(expected.size()) - 1, out_len), -1);
    EXPECT_EQ(out_len, static_cast<int>(expected.size()));
    EXPECT_EQ(small, std::vector<char>(expected.size(), '#'));

    // A negative capacity or a null buffer takes nothing.
    for (const auto& [target, cap] : {std::pair<void*, int>{small.data(), -1}, {nullptr, 1 << 20}}) {
        out_len = 0;
        EXPECT_EQ(device.DeviceIoControl(kControlDocumentText, nullptr, 0, target, cap, out_len), -1);
        // Each failure still reports the text length.
        EXPECT_EQ(out_len, static_cast<int>(expected.size()));
    }
}

// The text itself, independently of the writer the code uses: fragments as
// the document's definition gives them for a record written at the offsets
// of the layout tables.
TEST_F(ControlRequests, DocumentTextOfAKnownRecord)
{
    XK83T_Data_t record{};
    // Values are placed at raw byte offsets rather than through the struct's fields, so the test
    // also checks where each field lies; put copies each word in host byte order.
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    const auto put = [bytes](std::size_t offset, std::uint16_t word) { std::memcpy(bytes + offset, &word, 2); };
    // High word 0x0000 and low word 0x5622 = 22050 give 22050 / 100 = 220.5.
    put(12, 0x0000);  // inline_a.voltage: 22050
    put(14, 0x5622);
    // A system alarm of 2 is not 1, so the status shows the normal text and its alert is false.
    put(2372, 2);     // sys_alarm
    // 253 tenths divided in single precision gives 25.3f, which widens to 25.299999237060547.
    put(2574, 253);   // temperature
    // The fixture clock starts at 07:04:08, and the cycle completes one second later.
    complete_cycle(device, clock, record);  // at 2024-03-05 07:04:09
    std::vector<char> buffer(1 << 17);
    int length = 0;
    ASSERT_EQ(device.DeviceIoControl(xk83t::kControlDocumentText, nullptr, 0, buffer.data(), 1 << 17, length), 0);
    // A negative length is clamped to zero before building the string.
    const std::string text(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
    // jsoncpp's FastWriter writes every non-ASCII character as a \u escape:
    // "A路进线-电压":220.5, "环境温度":25.299999237060547,
    // "更新时间":"2024-3-5 7:4:9", "系统总告警状态":"正常" and
    // "AlertArray":{"系统总告警状态":false}.
    for (const char* fragment : {
             R"("A\u8def\u8fdb\u7ebf-\u7535\u538b":220.5,)",
             R"("\u73af\u5883\u6e29\u5ea6":25.299999237060547,)",
             R"("\u66f4\u65b0\u65f6\u95f4":"2024-3-5 7:4:9")",
             R"("\u7cfb\u7edf\u603b\u544a\u8b66\u72b6\u6001":"\u6b63\u5e38")",
             R"("AlertArray":{"\u7cfb\u7edf\u603b\u544a\u8b66\u72b6\u6001":false})"})
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\nin " << text.substr(0, 400);
    EXPECT_EQ(text.front(), '{');
    // FastWriter ends its output with a newline.
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(ControlRequests, TwoTextRequestsWithoutACycleBetweenShowTheSameBuild)
{
    XK83T_Data_t record{};
    record.temperature = 100;
    complete_cycle(device, clock, record);
    std::vector<char> first(1 << 17), second(1 << 17);
    int first_len = 0, second_len = 0;
    ASSERT_EQ(device.DeviceIoControl(kControlDocumentText, nullptr, 0, first.data(), 1 << 17, first_len), 0);
    // Changing the record under the lock does not complete a cycle, so the second request gets the
    // cached text and the document still shows 100 tenths as 10.0.
    device.with_lock([](auto& g) { g.record.temperature = 200; });  // not a completed cycle
    ASSERT_EQ(device.DeviceIoControl(kControlDocumentText, nullptr, 0, second.data(), 1 << 17, second_len), 0);
    EXPECT_EQ(std::string(first.data(), first_len), std::string(second.data(), second_len));
    EXPECT_EQ(device.document()["环境温度"].asDouble(), 10.0);
}

// The text is written once per change of the document and reused while the
// document stays as it is: a rebuild and a member added by a rule's lookup
// are changes.
TEST_F(ControlRequests, DocumentTextFollowsEveryChangeOfTheDocument)
{
    // Reads the text the way a caller does; written_now writes the current document directly, so
    // comparing the two checks that the cached text is current.
    const auto document_text = [this] {
        std::vector<char> buffer(1 << 17);
        int length = 0;
        EXPECT_EQ(device.DeviceIoControl(kControlDocumentText, nullptr, 0, buffer.data(), 1 << 17, length), 0);
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    };
    const auto written_now = [this] { return Json::FastWriter().write(device.document()); };
    const auto add_ai_rule = [this](const std::string& signal, const std::string& id) {
        // A rule's signal is looked up in the document during evaluation; the device starts in
        // alarm mode 1.
        device.with_lock([&](auto& g) { g.ai_rule_map[signal] = {id, signal}; });
    };

    add_ai_rule("规则里的信号", "0418101001");  // alarm mode 1
    XK83T_Data_t record{};
    record.temperature = 100;
    complete_cycle(device, clock, record);
    const std::string first = document_text();
    EXPECT_EQ(first, written_now());
    // Asking again with nothing changed gives the same text.
    EXPECT_EQ(document_text(), first);

    record.temperature = 200;
    complete_cycle(device, clock, record);
    const std::string rebuilt = document_text();
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt, written_now());
    EXPECT_EQ(document_text(), rebuilt);

    // A cycle within the same second does not rebuild, but its evaluation
    // looks up the signal of a new rule and so adds a member.
    add_ai_rule("另一个信号", "0418101002");
    // Loading the record without advancing the clock completes a cycle in the same second, so
    // there is no rebuild, only the new rule's lookup.
    device.LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record);
    ASSERT_TRUE(device.document().isMember("另一个信号"));
    const std::string looked_up = document_text();
    EXPECT_NE(looked_up, rebuilt);
    EXPECT_EQ(looked_up, written_now());
}

TEST_F(ControlRequests, TextOfADeviceWithoutACycleIsNull)
{
    EXPECT_EQ(device.DeviceIoControl(kControlDocumentText, nullptr, 0, out, sizeof out, out_len), 0);
    // With no completed cycle the document is null, which FastWriter writes as the 5 bytes
    // "null\n".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), "null\n");
}

TEST_F(ControlRequests, DocumentAddressIsAPointerSizedAnswer)
{
    device.set_alarm_mode(0);  // so only the request builds the document
    complete_cycle(device, clock, XK83T_Data_t{});
    ASSERT_TRUE(device.document().isNull());
    host.clear();

    const Json::Value* address = nullptr;
    // The answer is the address of the device's document, one pointer wide, and the request also
    // builds the document.
    EXPECT_EQ(device.DeviceIoControl(kControlDocumentAddress, nullptr, 0, &address, sizeof address, out_len), 0);
    EXPECT_EQ(out_len, static_cast<int>(sizeof(void*)));
    EXPECT_EQ(address, device.document_address());
    EXPECT_EQ(device.document().size(), 699u);

    std::memset(out, 0xAB, sizeof out);
    out_len = 0;
    // One byte short is refused and leaves the buffer untouched, yet out_len still reports the
    // pointer size.
    EXPECT_EQ(device.DeviceIoControl(kControlDocumentAddress, nullptr, 0, out, static_cast<int>(sizeof(void*)) - 1, out_len), -1);
    EXPECT_EQ(out_len, static_cast<int>(sizeof(void*)));
    EXPECT_EQ(out[0], 0xAB);
    for (const auto& [target, cap] : {std::pair<void*, int>{out, -8}, {nullptr, 64}}) {
        EXPECT_EQ(device.DeviceIoControl(kControlDocumentAddress, nullptr, 0, target, cap, out_len), -1);
        EXPECT_EQ(out_len, static_cast<int>(sizeof(void*)));
    }
    // Four requests give four console lines and no other host call.
    EXPECT_EQ(host.console(), std::vector<std::string>(4, line_of(kControlDocumentAddress)));
}

TEST_F(ControlRequests, OtherCodesGetTheWriteOutcomeBeforeTheHostAnswers)
{
    std::vector<unsigned char> seen_out;
    int seen_len = -7;
    host.io_control_result = 42;
    // Records the length and the first four bytes the host saw at the moment it was called.
    host.io_control_handler = [&](int, void* o, int, int& len) {
        seen_len = len;
        if (o != nullptr)
            seen_out.assign(static_cast<unsigned char*>(o), static_cast<unsigned char*>(o) + 4);
    };

    const std::vector<unsigned char> in = {9, 9};
    std::memset(out, 0xAB, sizeof out);
    // On a fresh device the outcome is pending; it is written with length 4 into the 4-byte buffer
    // before the host is called.
    EXPECT_EQ(request(1234, in, out, 4), 42);
    EXPECT_EQ(seen_len, 4);
    const int fresh = kWritePending;
    EXPECT_EQ(std::memcmp(seen_out.data(), &fresh, 4), 0);
    EXPECT_EQ(host.whats(), (std::vector<std::string>{"out", "host_io_control"}));
    EXPECT_EQ(host.console(), std::vector<std::string>{line_of(1234)});
    // The host gets the code, in_len 2 and the capacity as given.
    EXPECT_EQ(host.of("host_io_control")[0].ints, (std::vector<long long>{1234, 2, 4}));

    // Too small, negative or without a buffer: nothing written, length 0,
    // and the host still gets the arguments as they came.
    for (const auto& [target, cap] : {std::pair<void*, int>{out, 3}, {out, -4}, {nullptr, 4}}) {
        std::memset(out, 0xAB, sizeof out);
        host.clear();
        out_len = -7;
        EXPECT_EQ(request(5, in, target, cap), 42);
        EXPECT_EQ(seen_len, 0) << cap;
        EXPECT_EQ(out[0], 0xAB);
        EXPECT_EQ(host.of("host_io_control")[0].ints, (std::vector<long long>{5, 2, cap}));
    }

    // The host's handler has the last word on what the buffer holds.
    host.io_control_handler = [](int, void* o, int, int& len) {
        std::memset(o, 0, 4);
        len = 2;
    };
    EXPECT_EQ(request(5, in, out, 4), 42);
    EXPECT_EQ(out_len, 2);
    EXPECT_EQ(out[0], 0);
}

TEST_F(ControlRequests, HostRequestsResetTheWriteOutcome)
{
    complete_write(5, true);
    ASSERT_EQ(write_outcome(), kWriteEchoed);
    host.io_control_result = 0;
    // "{}" parses, so the request is forwarded and the outcome is reset.
    request_text(kControlHostRequest, "{}");
    EXPECT_EQ(write_outcome(), kWritePending);
}

}  // namespace
