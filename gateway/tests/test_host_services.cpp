// The host's services as a device sees them: the display document read
// through the document-text request with a growing buffer, the alarm table's
// raise/clear/report lines, the request queue, and the history kept apart
// from records restored at start.

#include <control/control_codes.h>
#include <alarm_table/alarm_table.h>
#include <history/history_store.h>
#include <poll/reference_host.h>
#include <toolkit/document_text.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace xk83t_host;
using xk83t_toolkit::fetch_document_text;

namespace {

// A device whose document answer follows the control request's contract.
class DocumentDevice : public SPModbus {
public:
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    int process_payload(tab_type, unsigned int) override { return 1; }
    // Answers only the document-text request itself; every other code goes to the base device's
    // handler.
    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) override
    {
        if (code != xk83t::kControlDocumentText)
            return SMDVDevice::DeviceIoControl(code, in, in_len, out, out_cap, out_len);
        ++requests;
        // The nth request gets documents[n-1], and every later request gets the last one, so a
        // list of one answers every request alike while a longer list stands for a document that
        // changes between requests.
        const std::string text = documents.at(std::min<std::size_t>(requests - 1, documents.size() - 1));
        // The full length is reported even when the buffer is too small; failing with -1 while
        // giving that length is what lets the caller grow its buffer and ask again.
        out_len = static_cast<int>(text.size());
        if (out_cap < out_len)
            return -1;
        std::memcpy(out, text.data(), text.size());
        return 0;
    }
    std::vector<std::string> documents;
    std::size_t requests = 0;
};

TEST(DisplayDocumentFetch, GrowsTheBufferToTheLengthTheDeviceNeeds)
{
    DocumentDevice device;
    // With a 100-byte buffer the first request fails and reports 40000, the buffer grows, and the
    // second request succeeds: two requests.
    device.documents = {std::string(40000, 'x')};
    std::vector<char> buffer(100);
    const auto text = fetch_document_text(device, buffer);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 40000u);
    EXPECT_EQ(device.requests, 2u);
    // At least the length, since the buffer may grow to more than the text needs.
    EXPECT_GE(buffer.size(), 40000u);

    // The grown buffer serves the next read at once.
    device.requests = 0;
    EXPECT_TRUE(fetch_document_text(device, buffer).has_value());
    EXPECT_EQ(device.requests, 1u);
}

TEST(DisplayDocumentFetch, DocumentThatGrowsBetweenTwoRequestsIsStillRead)
{
    DocumentDevice device;
    // The first request reports 200 for a 100-byte buffer; the document has grown to 300 by the
    // next request, and the text finally returned must be the 300 'b' bytes, not the old 'a' text
    // cut short.
    device.documents = {std::string(200, 'a'), std::string(300, 'b'), std::string(300, 'b')};
    std::vector<char> buffer(100);
    const auto text = fetch_document_text(device, buffer);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::string(300, 'b'));
}

TEST(DisplayDocumentFetch, NoDocumentWhenTheRequestGoesToTheHostsHandler)
{
    // A device that passes the request on answers with the host's -1 and no length.
    class Passing : public SPModbus {
    public:
        int LoadFromCache(const unsigned char*, int) override { return 0; }
        int process_payload(tab_type, unsigned int) override { return 1; }
    } passing;
    std::vector<char> buffer;
    EXPECT_FALSE(fetch_document_text(passing, buffer).has_value());
}

TEST(AlarmTable, RaiseOnceClearOnceWithReadableLines)
{
    AlarmTable table;
    // Arguments: device 1, level 2, name, alarm id, value text, description, state; a second true
    // for the same id on the same device adds no event.
    table.check_bool(1, 2, "A路进线-电压", "0418101001", "57.7999992", "当前值57.7999992高于阈值:57", true);
    table.check_bool(1, 2, "A路进线-电压", "0418101001", "57.5", "当前值57.5高于阈值:57", true);
    EXPECT_TRUE(table.any_active(1));
    EXPECT_FALSE(table.any_active(2));
    // Only the first false clears the alarm and records its value; the second false finds nothing
    // to clear.
    table.check_bool(1, 2, "A路进线-电压", "0418101001", "53.5", "", false);
    table.check_bool(1, 2, "A路进线-电压", "0418101001", "53.4", "", false);
    EXPECT_FALSE(table.any_active(1));

    const auto events = table.take_events(1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].line(),
              "alarm raised   device 1  id 0418101001  level 2  A路进线-电压  57.7999992  当前值57.7999992高于阈值:57");
    EXPECT_EQ(events[1].line(), "alarm cleared  device 1  id 0418101001  A路进线-电压  53.5");
    // take_events hands the queued events over and empties that device's queue.
    EXPECT_TRUE(table.take_events(1).empty());
}

TEST(AlarmTable, SameIdOnTwoDevicesAreTwoAlarms)
{
    AlarmTable table;
    // Alarms are kept per device and id, so clearing device 1 leaves device 2's alarm raised.
    table.check_bool(1, 2, "X", "id", "", "", true);
    table.check_bool(2, 2, "X", "id", "", "", true);
    table.check_bool(1, 2, "X", "id", "", "", false);
    EXPECT_FALSE(table.any_active(1));
    EXPECT_TRUE(table.any_active(2));
    EXPECT_EQ(table.active(2).size(), 1u);
}

TEST(AlarmTable, AnalogValuesAgainstTheHostsLimits)
{
    AlarmTable table;
    AnalogLimit limit;
    limit.high = 57.0f;
    limit.low = 47.0f;
    limit.level = 3;
    // Limits are set per device, keyed by alarm id.
    table.set_analog_limits(1, {{"041610101", limit}});
    const struct {
        float value;
        bool active;
    } steps[] = {{53.5f, false}, {57.0f, false}, {57.1f, true}, {58.0f, true}, {50.0f, false}, {46.9f, true}};
    for (const auto& s : steps) {
        table.check_analog(1, "041610101", "A路进线电压", s.value);
        EXPECT_EQ(table.any_active(1), s.active) << s.value;
    }
    // No alarm state or event comes from this call.
    table.check_analog(1, "no limit", "x", 1e9f);  // an id without limits is only looked at
    const auto events = table.take_events(1);
    ASSERT_EQ(events.size(), 3u);
    // The float is printed with enough digits to show its stored value: 57.1f is printed as
    // 57.0999985.
    EXPECT_EQ(events[0].line(), "alarm raised   device 1  id 041610101  level 3  A路进线电压  57.0999985  above 57");
    EXPECT_EQ(events[2].line(), "alarm raised   device 1  id 041610101  level 3  A路进线电压  46.9000015  below 47");
}

TEST(AlarmTable, ReportLine)
{
    AlarmTable table;
    // A report adds an event for the device without touching its alarm state.
    table.report(4, "041810100", 53.5f);
    EXPECT_EQ(table.take_events(4).at(0).line(), "report         device 4  id 041810100  53.5");
}

// Events raised for one device (a report while its record is restored, say)
// wait for that device, however many others are asked in between.
TEST(AlarmTable, EachDeviceTakesOnlyItsOwnEvents)
{
    AlarmTable table;
    table.report(2, "041810100", 57.8f);  // device 2 restored before device 1 is polled
    table.check_bool(1, 2, "X", "sw.a", "1", "告警", true);
    table.check_bool(2, 2, "X", "sw.a", "1", "告警", true);

    const auto first = table.take_events(1);
    ASSERT_EQ(first.size(), 1u);
    // data_id on an event is the device number it was raised for.
    EXPECT_EQ(first[0].data_id, 1u);
    EXPECT_TRUE(table.take_events(1).empty());

    const auto second = table.take_events(2);
    ASSERT_EQ(second.size(), 2u);
    // The report made before device 1 was asked for its events is still queued first for device 2.
    EXPECT_EQ(second[0].line(), "report         device 2  id 041810100  57.7999992");
    EXPECT_EQ(second[1].kind, AlarmEvent::Kind::Raised);
    EXPECT_EQ(second[1].data_id, 2u);

    // A device that goes takes its queued events with it.
    table.report(3, "041810100", 1.0f);
    // forget drops the device's events that are still queued.
    table.forget(3);
    EXPECT_TRUE(table.take_events(3).empty());
}

class Device : public SPModbus {
public:
    int LoadFromCache(const unsigned char*, int) override { return 0; }
    int process_payload(tab_type, unsigned int) override { return 1; }
};

TEST(ReferenceHost, QueuesExchangesInRequestOrder)
{
    AlarmTable alarms;
    // No history store; these tests use only the request queues.
    ReferenceHost host(alarms, nullptr);
    Device a, b;
    // Requests are queued per device in call order; device b's read goes to its own queue.
    host.read_registers(a, 0, 4);
    host.write_register(a, 16, 300);
    host.read_registers(b, 4, 14);
    host.write_registers(a, 20, {1, 2, 3});

    auto first = host.next_request(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, ModbusRequest::Kind::Read);
    EXPECT_EQ(first->address, 0);
    EXPECT_EQ(first->count, 4);
    auto second = host.next_request(a);
    EXPECT_EQ(second->kind, ModbusRequest::Kind::WriteOne);
    EXPECT_EQ(second->values, std::vector<std::uint16_t>{300});
    auto third = host.next_request(a);
    EXPECT_EQ(third->kind, ModbusRequest::Kind::WriteMany);
    EXPECT_EQ(third->count, 3);
    // An empty queue gives an empty result.
    EXPECT_FALSE(host.next_request(a));
    // drop_requests discards b's queued read unanswered.
    host.drop_requests(b);
    EXPECT_FALSE(host.next_request(b));
}

TEST(ReferenceHost, BatchCheckAnswersWhatTheTableSays)
{
    AlarmTable alarms;
    ReferenceHost host(alarms, nullptr);
    Device device;
    // data_id_ is the device number under which the alarm table keeps this device's alarms.
    device.data_id_ = 5;
    EXPECT_FALSE(host.batch_check(device, {}));
    // An active bool alarm with id "id" makes the batch check true.
    host.check_threshold_bool(device, 2, "s", "id", "v", "t", true, 1);
    EXPECT_TRUE(host.batch_check(device, {}));
    SMDVDevice::rule_value queued;
    queued.id = "id";
    queued.state = false;
    // With a queued false state for "id" the answer is false.
    EXPECT_FALSE(host.batch_check(device, {queued}));
}

class HistoryFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp creates a unique empty file; only its path is kept, so the descriptor is closed
        // at once and TearDown deletes the file.
        char name[] = "/tmp/xk83t-history-test-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path;
};

TEST_F(HistoryFile, SavedRecordsAreAppendedRestoredOnesAreNot)
{
    AlarmTable alarms;
    HistoryStore history(path);
    ReferenceHost host(alarms, &history);
    // A fixed clock makes saved_at a known value.
    host.clock = [](std::time_t*) -> std::time_t { return 1700000000; };
    Device device;
    device.data_id_ = 9;
    // Three 2585-byte records filled with 1, 2 and 3 so each row can be told apart.
    const std::vector<unsigned char> one(2585, 1), two(2585, 2), restored(2585, 3);

    host.save_history(device, one.data(), 2585);
    // While restoring, records are still published through send_sp, but save_history appends
    // nothing to the file.
    host.set_restoring(device, true);
    // Published with type 5156, which host.latest reports below.
    host.send_sp(device, 5156, restored.data(), 2585, false);
    host.save_history(device, restored.data(), 2585);
    host.set_restoring(device, false);
    host.save_history(device, two.data(), 2585);

    const auto rows = history.rows(9);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].record, one);
    EXPECT_EQ(rows[1].record, two);
    EXPECT_EQ(rows[1].saved_at, 1700000000);
    EXPECT_EQ(history.latest(9)->record, two);
    EXPECT_FALSE(history.latest(10));
    // Counts only the records actually appended: one and two.
    EXPECT_EQ(host.saved(device), 2u);
    // Publishing is not history: the restored record is the latest published.
    EXPECT_EQ(host.latest(device).record, restored);
    EXPECT_EQ(host.latest(device).type, 5156);
}

}  // namespace
