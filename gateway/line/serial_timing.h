#pragma once

// The times a Modbus serial line's framing fixes: how long a character
// takes at the line's speed and framing, and the silence that must pass
// between two frames.

#include <chrono>

namespace xk83t_host {

// Bits on the wire per character: a start bit, 8 data bits, the parity bit
// if any ('N' for none) and the stop bits.
int bits_per_character(char parity, int stop_bits);

// The silent interval that separates two frames: 3.5 character times at
// the line's speed and framing; above 19200 baud the fixed 1750 µs the
// Modbus serial-line rules give instead, since a character time that short
// asks more of the timers than they hold.
std::chrono::microseconds silent_interval(int baud, char parity, int stop_bits);

}  // namespace xk83t_host
