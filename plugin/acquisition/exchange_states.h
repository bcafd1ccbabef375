#pragma once

// Exchange states that a control write sets and the reply handler judges:
// the next reply is the device's echo of that write. A write request puts
// its own code in the state word.

#include <control/control_codes.h>

namespace xk83t {

constexpr int kSingleWriteState = kControlSingleWrite;
constexpr int kMultipleWriteState = kControlMultipleWrite;

}  // namespace xk83t
