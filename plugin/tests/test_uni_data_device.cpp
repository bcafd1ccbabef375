/*
 * Tests the cycle end that devices built on UniDataDevice share, and its cache loading, through
 * XK83T and a small counting subclass, against a recording host and a manual clock. A cache is
 * taken only at exactly the record size, which is 2585 bytes for XK83T, and then runs a full
 * cycle. The cycle end calls the host in a fixed order and builds the JSON document only in modes
 * 1, 3 and 5.
 */
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <device/uni_data_device.h>
#include <device/xk83t.h>

#include <gtest/gtest.h>

#include <numeric>

using namespace xk83t_test;

namespace {

// A device over a small record, to watch the template's cycle end alone.
struct __attribute__((packed)) SmallRecord {
    std::uint32_t data_id;
    unsigned char body[9];
    XK83T_Stamp_t update_time;
};

// Its packed record is 20 bytes (4 + 9 + 7), the length that send_sp reports next to the
// template's 77 in the cycle-end test.
class CountingDevice : public UniDataDevice<SmallRecord, SPModbus, 77> {
public:
    int process_payload(SPModbus::tab_type, unsigned int) override { return 1; }
    // Records the sequence number seen at the threshold check and sizes rule_values_ to queued.
    // This shows how many values the cycle end passes to the host's batch check, and that it
    // empties them afterwards.
    void RunCheckThreshold() override
    {
        seq_at_check.push_back(check_seq_);
        rule_values_.resize(queued);
    }
    // Counts document builds so the mode test can see which cycle ends build one.
    void GenJsonData() override { ++builds; }

    std::vector<unsigned short> seq_at_check;
    std::size_t queued = 0;
    int builds = 0;
};

class UniDataDeviceTest : public ::testing::Test {
protected:
    ManualClock clock{"2024-03-05 07:04:09"};
    RecordingHost host;
};

// Bytes counting up from 1, so any byte moved or replaced in the sent record shows up in the
// comparison.
std::string cache_bytes(std::size_t length)
{
    std::string bytes(length, '\0');
    std::iota(bytes.begin(), bytes.end(), '\x01');
    return bytes;
}

// Lengths of zero, one short and one long, and a null pointer with the right length, all return 0
// without calling the host. Each leaves data_ready_ false and the record all zero.
TEST_F(UniDataDeviceTest, CacheOfTheWrongLengthIsRefusedSilently)
{
    XK83T device;
    for (std::size_t length : {0u, 2584u, 2586u}) {
        EXPECT_EQ(device.LoadFromCache(cache_bytes(length)), 0) << length;
    }
    EXPECT_EQ(device.LoadFromCache(nullptr, 2585), 0);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(device.data_ready_);
    const XK83T_Data_t zero{};
    const XK83T_Data_t record = device.record();
    EXPECT_EQ(0, std::memcmp(&record, &zero, sizeof zero));
}

// At 2585 bytes the record is taken and the cycle runs: one send_sp with 5156, the length and 0,
// and one save_history. Both carry the cached bytes except the 7 bytes at offset 2578, which get
// the clock's time: year 2024 as little-endian 0xE8 0x07, then month, day, hour, minute and
// second.
TEST_F(UniDataDeviceTest, CacheOfTheRecordSizeCompletesACycle)
{
    XK83T device;
    const std::string bytes = cache_bytes(2585);
    EXPECT_EQ(device.LoadFromCache(bytes), 1);
    EXPECT_TRUE(device.data_ready_);
    ASSERT_EQ(host.of("send_sp").size(), 1u);
    ASSERT_EQ(host.of("save_history").size(), 1u);
    const HostCall sent = host.of("send_sp")[0];
    EXPECT_EQ(sent.ints, (std::vector<long long>{5156, 2585, 0}));
    std::vector<unsigned char> expected(bytes.begin(), bytes.end());
    const unsigned char stamp[7] = {0xE8, 0x07, 3, 5, 7, 4, 9};
    std::copy(stamp, stamp + 7, expected.begin() + 2578);
    EXPECT_EQ(sent.bytes, expected);
    EXPECT_EQ(host.of("save_history")[0].bytes, expected);
}

// One cycle end calls send_sp, reset, out, batch_check and save_history in that order, and passes
// the 3 queued values to the batch check. It then empties them, and with a false batch result
// turns alarm_flag_ 0x80 into 0. check_seq_ is 1 at the check and last_update_ takes the clock's
// time. A true batch result sets the flag to 1.
TEST_F(UniDataDeviceTest, CycleEndRunsItsStepsInOrder)
{
    CountingDevice device;
    device.queued = 3;
    device.alarm_flag_ = 0x80;
    host.batch_result = false;
    device.RoundDone();
    EXPECT_EQ(host.whats(),
              (std::vector<std::string>{"send_sp", "reset", "out", "batch_check", "save_history"}));
    EXPECT_EQ(host.console(), std::vector<std::string>{"rvSize is 3"});
    EXPECT_EQ(host.of("batch_check")[0].ints[0], 3);
    EXPECT_EQ(host.of("send_sp")[0].ints, (std::vector<long long>{77, 20, 0}));
    EXPECT_TRUE(device.rule_values_.empty());
    EXPECT_EQ(device.alarm_flag_, 0);
    EXPECT_EQ(device.seq_at_check, std::vector<unsigned short>{1});
    EXPECT_EQ(device.last_update_, boost::posix_time::time_from_string("2024-03-05 07:04:09"));

    host.batch_result = true;
    device.RoundDone();
    EXPECT_EQ(device.alarm_flag_, 1);
}

// Only modes 1, 3 and 5 build the document, once per cycle end; 0, 2, 4 and -1 build none.
TEST_F(UniDataDeviceTest, DocumentIsBuiltOnlyInModesWithRules)
{
    const std::pair<int, int> modes[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {-1, 0}};
    for (const auto& [mode, builds] : modes) {
        CountingDevice device;
        device.set_alarm_mode(mode);
        device.RoundDone();
        EXPECT_EQ(device.builds, builds) << mode;
    }
}

}  // namespace
