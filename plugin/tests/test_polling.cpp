/*
 * Drives an XK83T through its read cycle, with a RecordingHost standing in for the host and a
 * RegisterImage answering reads. RefreshStatus or host.poll starts a cycle at state 11; each
 * delivered reply copies one block of xk83t::kRegisterPlan into the record and moves state_ on by
 * one, so plan index is state minus 11. After the last block, state 51, the device sends the
 * record, resets, and saves it to history. Further tests cover a read failing mid-cycle, replies
 * arriving in states that have no block, and how the echo of a single or multiple register write
 * issued through DeviceIoControl is judged.
 */
#include "support/fixtures.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <control/control_codes.h>
#include <device/xk83t.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace xk83t_test;

namespace {

class Polling : public ::testing::Test {
protected:
    // A fixed clock makes the record's time stamp known: the seconds 9 here reappear in the stamp
    // bytes below.
    ManualClock clock{"2024-03-05 07:04:09"};
    RecordingHost host;
    XK83T device;
};

TEST_F(Polling, OneCycleReadsThePlanAndPublishesTheRecord)
{
    device.data_id_ = 9;
    device.InitSetting(Json::Value());
    // Calls made during setup are dropped so the log below starts with the cycle's first read.
    host.clear();
    RegisterImage image = patterned_image();

    EXPECT_EQ(host.poll(device, image), 41);

    // One read per plan block, then the publishing calls in exactly this order.
    std::vector<std::string> expected_whats(41, "read");
    for (const char* w : {"send_sp", "reset", "out", "batch_check", "save_history"})
        expected_whats.push_back(w);
    ASSERT_EQ(host.whats(), expected_whats);

    const auto reads = host.of("read");
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].ints[0], xk83t::kRegisterPlan[i].start) << i;
        EXPECT_EQ(reads[i].ints[1], xk83t::kRegisterPlan[i].count) << i;
    }

    std::vector<unsigned char> expected = expected_record(image, 9);
    // Year 2024 is 0x07E8, stored low byte first, followed by month, day, hour, minute and second
    // of the manual clock.
    const unsigned char stamp[7] = {0xE8, 0x07, 3, 5, 7, 4, 9};
    std::memcpy(expected.data() + 2578, stamp, 7);

    const HostCall sent = host.of("send_sp").at(0);
    // 2585 is the full record: 2578 bytes of id and data plus the 7-byte stamp.
    EXPECT_EQ(sent.ints, (std::vector<long long>{5156, 2585, 0}));
    EXPECT_EQ(sent.bytes, expected);
    EXPECT_EQ(host.console(), std::vector<std::string>{"rvSize is 0"});
    EXPECT_EQ(host.of("batch_check").at(0).ints[0], 0);
    const HostCall saved = host.of("save_history").at(0);
    EXPECT_EQ(saved.ints[0], 2585);
    EXPECT_EQ(saved.bytes, expected);
    // The cycle ends in the state of the last block, 11 + 40.
    EXPECT_EQ(device.state_, 51);
}

TEST_F(Polling, RepliesAreCopiedInNativeOrderWithoutSwapping)
{
    device.RefreshStatus();
    const unsigned short ignored[36] = {};
    // These three replies are taken by states 11, 12 and 13; their contents are not checked.
    for (int state = 11; state < 14; ++state)
        deliver_reply(device, ignored, 36);
    ASSERT_EQ(device.state_, 14);  // the reply to (32, 36) is next
    // The expected bytes are each word low byte first, exactly as the reply held them in memory on
    // a little-endian machine, so no byte swap took place on the copy.
    unsigned short feeder[36] = {0x0001, 0x86A0};
    deliver_reply(device, feeder, 36);
    const auto record = record_bytes(device);
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + 68, record.begin() + 72),
              (std::vector<unsigned char>{0x01, 0x00, 0xA0, 0x86}));
}

TEST_F(Polling, AFailedExchangeStopsTheCycleUntilTheNextRefresh)
{
    RegisterImage old_image = patterned_image(0);
    host.poll(device, old_image);
    host.clear();

    RegisterImage new_image = patterned_image(7);
    // State 30 reads plan block 30 − 11 = 19; fail_at makes the image fail the read that starts at
    // that block's register.
    new_image.fail_at = xk83t::kRegisterPlan[30 - 11].start;  // the read of state 30
    host.poll(device, new_image);

    EXPECT_TRUE(host.of("send_sp").empty());
    EXPECT_TRUE(host.of("save_history").empty());
    EXPECT_EQ(host.console(), std::vector<std::string>{"SPModbus get error"});
    // The state stays at the block whose read failed, and no read is left waiting.
    EXPECT_EQ(device.state_, 30);
    EXPECT_FALSE(host.read_outstanding());

    // Blocks up to state 29 are new, from state 30 on they are the old ones.
    const auto record = record_bytes(device);
    const auto old_record = expected_record(old_image, 0);
    const auto new_record = expected_record(new_image, 0);
    // The record offset of block 19 is the first byte the failed cycle did not overwrite; the
    // comparisons start at byte 4, past the data id.
    const std::size_t split = xk83t::record_offset(xk83t::kRegisterPlan[19].start);
    EXPECT_EQ(0, std::memcmp(record.data() + 4, new_record.data() + 4, split - 4));
    EXPECT_EQ(0, std::memcmp(record.data() + split, old_record.data() + split, 2578 - split));

    host.clear();
    device.RefreshStatus();
    ASSERT_EQ(host.of("read").size(), 1u);
    // A refresh restarts with the first block, start 0 and count 4.
    EXPECT_EQ(host.of("read")[0].ints, (std::vector<long long>{0, 4}));
}

TEST_F(Polling, RepliesInStatesWithoutABlockChangeNothing)
{
    // A host request leaves its code as the state.
    const int states[] = {0, 10, 52, xk83t::kControlHostRequest, xk83t::kControlHostRequestUnlessMode1};
    for (int state : states) {
        device.state_ = state;
        const unsigned short words[2] = {1, 2};
        EXPECT_EQ(deliver_reply(device, words, 2), 1) << state;
        EXPECT_EQ(device.state_, state);
    }
    // Not even a reset reaches the host, and no write result is recorded.
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(device.write_outcome(), xk83t::kWritePending);
}

TEST_F(Polling, ASecondReplyInTheLastStateCompletesTheCycleAgain)
{
    RegisterImage image = patterned_image();
    host.poll(device, image);
    const unsigned short climate[2] = {250, 600};
    EXPECT_EQ(deliver_reply(device, climate, 2), 0);
    EXPECT_EQ(host.of("send_sp").size(), 2u);
    EXPECT_EQ(device.record().temperature, 250);
}

// The request bodies: register 16 and its value, or register 32 and three
// values, so the echo must show 3 registers.
const std::vector<unsigned char> kSingleWrite = {16, 0, 0x34, 0x12};
const std::vector<unsigned char> kMultipleWrite = {32, 0, 1, 0, 2, 0, 3, 0};

TEST_F(Polling, WriteRepliesAreJudged)
{
    // Each case gives the write code, its request body, the echo value the write should store, the
    // two reply words and the expected outcome.
    struct Case {
        int code;
        const std::vector<unsigned char>& request;
        int expect;
        unsigned short w0, w1;
        int result;
    };
    // The single write expects 0x1234, the body's value bytes read low byte first, and only its
    // first reply word is compared; for the multiple write, changing either reply word turns the
    // outcome into a mismatch.
    const Case cases[] = {
        {xk83t::kControlSingleWrite, kSingleWrite, 0x1234, 0x1234, 0, xk83t::kWriteEchoed},
        {xk83t::kControlSingleWrite, kSingleWrite, 0x1234, 0x1235, 0, xk83t::kWriteMismatch},
        {xk83t::kControlMultipleWrite, kMultipleWrite, 3, 16, 3, xk83t::kWriteEchoed},
        {xk83t::kControlMultipleWrite, kMultipleWrite, 3, 16, 2, xk83t::kWriteMismatch},
        {xk83t::kControlMultipleWrite, kMultipleWrite, 3, 6, 3, xk83t::kWriteMismatch},
    };
    for (const Case& c : cases) {
        int out_len = 0;
        ASSERT_EQ(device.DeviceIoControl(c.code, c.request.data(), static_cast<int>(c.request.size()), nullptr, 0,
                                         out_len),
                  0);
        ASSERT_EQ(device.write_outcome(), xk83t::kWritePending);
        ASSERT_EQ(device.write_expect(), c.expect);
        host.clear();
        const unsigned short words[2] = {c.w0, c.w1};
        EXPECT_EQ(deliver_reply(device, words, 2), 0);
        EXPECT_EQ(device.write_outcome(), c.result) << c.code << " " << c.w0 << " " << c.w1;
        // Judging the echo leaves the write code as the state, and the only host call is a reset.
        EXPECT_EQ(device.state_, c.code);
        EXPECT_EQ(host.whats(), std::vector<std::string>{"reset"});
    }
}

TEST_F(Polling, RefreshReplacesAPendingWriteCheck)
{
    // Register 16 with value 5, so a reply starting with 5 would look like a correct echo.
    const std::vector<unsigned char> write_5 = {16, 0, 5, 0};
    int out_len = 0;
    device.DeviceIoControl(xk83t::kControlSingleWrite, write_5.data(), static_cast<int>(write_5.size()), nullptr, 0,
                           out_len);
    ASSERT_EQ(device.write_expect(), 5);
    device.RefreshStatus();
    // After the refresh this reply is taken as the first block's, moving the state from 11 to 12,
    // and the write check stays pending even though its first word is 5.
    const unsigned short words[4] = {5, 0, 0, 0};
    deliver_reply(device, words, 4);
    EXPECT_EQ(device.write_outcome(), xk83t::kWritePending);
    EXPECT_EQ(device.state_, 12);
}

}  // namespace
