#pragma once

// What makes a line's settings unusable, checked where they are read (the
// command line, a host configuration) so that the message names the value.

#include "line/modbus_link.h"

#include <chrono>
#include <string>

namespace xk83t_host {

// The silence that ends an RTU frame at this speed: 3.5 character times of
// 11 bits, rounded up to whole milliseconds.
std::chrono::milliseconds frame_gap(int baud);

// Throws std::invalid_argument starting with who: an RTU quiet time shorter
// than a frame gap (a late reply would never be told apart from the next
// one), a negative retry count, a TCP host that does not resolve.
void check_line(const LinkSettings& line, const std::string& who);

}  // namespace xk83t_host
