// A line's timing as the host keeps it: the gap before each request follows
// the serial line's speed and framing, and a device that stopped answering
// is tried in ever fewer of its line's cycles until it answers again.

#include <line/modbus_link.h>
#include <line/serial_timing.h>
#include <poll/offline_retry.h>

#include <gtest/gtest.h>

using namespace xk83t_host;
using namespace std::chrono_literals;

namespace {

TEST(RequestGap, IsTheSerialLinesSilentIntervalUnlessGiven)
{
    const struct {
        int baud;
        char parity;
        int stop_bits;
        std::chrono::microseconds gap;
    } cases[] = {
        {9600, 'N', 1, 3646us},   // 3.5 characters of 10 bits
        {9600, 'E', 1, 4011us},   // of 11 bits
        {9600, 'N', 2, 4011us},
        {1200, 'N', 1, 29167us},
        {19200, 'N', 1, 1823us},  // the last speed that counts characters
        {38400, 'N', 1, 1750us},  // fixed above 19200 baud
        {115200, 'E', 1, 1750us},
    };
    for (const auto& c : cases) {
        LinkSettings line;
        line.kind = LinkSettings::Kind::Rtu;
        line.baud = c.baud;
        line.parity = c.parity;
        line.stop_bits = c.stop_bits;
        EXPECT_EQ(line.effective_guard_gap(), c.gap) << c.baud << " " << c.parity << c.stop_bits;
        line.guard_gap = 20ms;  // --gap-ms
        EXPECT_EQ(line.effective_guard_gap(), 20000us);
        line.guard_gap = 0ms;
        EXPECT_EQ(line.effective_guard_gap(), 0us);
    }
    LinkSettings tcp;
    tcp.kind = LinkSettings::Kind::Tcp;
    EXPECT_EQ(tcp.effective_guard_gap(), 0us);
}

// Which line cycles a device is polled in, when every try fails until
// answers_from (0: never), with a line cycle of period and the retry's
// longest wait max_wait.
std::vector<unsigned long> tried_cycles(unsigned long cycles, unsigned long answers_from,
                                        std::chrono::milliseconds period, std::chrono::milliseconds max_wait)
{
    OfflineRetry retry(max_wait);
    std::vector<unsigned long> tried;
    OfflineRetry::Clock::time_point now{};
    for (unsigned long cycle = 1; cycle <= cycles; ++cycle, now += period) {
        if (!retry.due(cycle, now))
            continue;
        tried.push_back(cycle);
        retry.polled(answers_from && cycle >= answers_from, cycle, now, period);
    }
    return tried;
}

TEST(OfflineRetry, TriesADeadDeviceInEveryOtherThenFourthThenEighthCycle)
{
    // Three failures in a row set it aside: then cycles 5, 9, 17, 33.
    EXPECT_EQ(tried_cycles(40, 0, 1s, 60s), (std::vector<unsigned long>{1, 2, 3, 5, 9, 17, 33}));
}

TEST(OfflineRetry, NeverWaitsLongerThanItsLimit)
{
    // 4 s cycles and at most 10 s between tries: from the 4-cycle step on,
    // the limit decides (every third cycle, 12 s).
    EXPECT_EQ(tried_cycles(30, 0, 4s, 10s), (std::vector<unsigned long>{1, 2, 3, 5, 8, 11, 14, 17, 20, 23, 26, 29}));
}

TEST(OfflineRetry, IsBackInEveryCycleAsSoonAsItAnswers)
{
    // It answers from cycle 12 on: tried at 9 (fails), 17 (answers), then always.
    const auto tried = tried_cycles(21, 12, 1s, 60s);
    EXPECT_EQ(tried, (std::vector<unsigned long>{1, 2, 3, 5, 9, 17, 18, 19, 20, 21}));
    OfflineRetry retry;
    for (unsigned long cycle = 1; cycle <= 3; ++cycle)
        retry.polled(false, cycle, {}, 1s);
    EXPECT_TRUE(retry.set_aside());
    retry.polled(true, 5, {}, 1s);
    EXPECT_FALSE(retry.set_aside());
    EXPECT_EQ(retry.failed_in_row(), 0u);
}

}  // namespace
