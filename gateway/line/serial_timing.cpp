/*
 * Derives Modbus serial-line timing from baud rate, parity and stop bits: how many bits one
 * character takes, and the silent gap between frames that follows from it.
 */
#include "serial_timing.h"

#include <algorithm>

namespace xk83t_host {

namespace {

constexpr int kStartAndDataBits = 1 + 8;
constexpr int kHalfCharactersBetweenFrames = 7;  // 3.5 characters
constexpr int kFixedIntervalAboveBaud = 19200;
constexpr std::chrono::microseconds kFixedInterval{1750};

}  // namespace

int bits_per_character(char parity, int stop_bits)
{
    return kStartAndDataBits + (parity == 'N' ? 0 : 1) + stop_bits;
}

std::chrono::microseconds silent_interval(int baud, char parity, int stop_bits)
{
    if (baud > kFixedIntervalAboveBaud)
        return kFixedInterval;
    const long long half_bits = static_cast<long long>(kHalfCharactersBetweenFrames) *
                                bits_per_character(parity, stop_bits) * 1000000;
    const long long twice_baud = 2LL * std::max(baud, 1);
    // Seven half-characters times the bits per character, in microseconds, over twice the baud
    // gives 3.5 character times. For example, 9600 baud with even parity and 1 stop bit is 11
    // bits, and 77,000,000 / 19,200 = 4010.4, rounded up to 4011 µs. std::max keeps a zero or
    // negative baud from dividing by zero.
    return std::chrono::microseconds((half_bits + twice_baud - 1) / twice_baud);  // rounded up
}

}  // namespace xk83t_host
