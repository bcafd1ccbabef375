/*
 * Derives the RTU end-of-frame silence from the baud rate and checks a line's settings against it,
 * throwing invalid_argument with who prefixed to the message.
 */
#include "line_checks.h"

#include <common/host_names.h>

#include <stdexcept>

namespace xk83t_host {

namespace {

constexpr long kBitsPerCharacter = 11;  // start, 8 data, parity or a second stop, stop
constexpr long kFrameGapHalfCharacters = 7;

}  // namespace

std::chrono::milliseconds frame_gap(int baud)
{
    const long half_bits = kFrameGapHalfCharacters * kBitsPerCharacter * 1000;
    const long twice_baud = 2L * std::max(baud, 1);
    // At 9600 baud, 77000 / 19200 is 4.01, which rounds up to 5 ms; a baud of zero or less is
    // treated as 1.
    return std::chrono::milliseconds((half_bits + twice_baud - 1) / twice_baud);
}

void check_line(const LinkSettings& line, const std::string& who)
{
    if (line.retries < 0)
        throw std::invalid_argument(who + ": retries cannot be negative");
    if (line.kind == LinkSettings::Kind::Tcp) {
        try {
            xk83t_tools::require_resolvable_host(line.host);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(who + ": " + e.what());
        }
        return;
    }
    // A negative quiet time is not checked against the frame gap, and TCP lines have already
    // returned before this check.
    if (line.quiet.count() >= 0 && line.quiet < frame_gap(line.baud))
        throw std::invalid_argument(who + ": a quiet time of " + std::to_string(line.quiet.count()) +
                                    " ms is shorter than the " + std::to_string(frame_gap(line.baud).count()) +
                                    " ms that ends a frame at " + std::to_string(line.baud) + " baud");
}

}  // namespace xk83t_host
