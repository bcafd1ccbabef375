/*
 * Finds the plan read expected in an exchange state, and judges a control write's echo against the
 * expected value as kWriteEchoed or kWriteMismatch.
 */
#include "reply_check.h"

#include <control/control_codes.h>

namespace xk83t {
namespace {

constexpr std::uint16_t kWriteMultipleFunction = 16;

}  // namespace

const BlockRead* planned_read(int state)
{
    if (state < kFirstState || state > kLastState)
        return nullptr;
    // State 11 gives entry 0, the identity read {0, 4}; state 51 gives the last, {4197, 2}.
    return &kRegisterPlan[static_cast<std::size_t>(state - kFirstState)];
}

int single_write_outcome(const std::uint16_t* reply, int expect)
{
    return static_cast<int>(reply[0]) == expect ? kWriteEchoed : kWriteMismatch;
}

int multiple_write_outcome(const std::uint16_t* reply, int expect)
{
    // The echo's first word must be function code 16, its second the expected count.
    const bool echoed = reply[0] == kWriteMultipleFunction && static_cast<int>(reply[1]) == expect;
    return echoed ? kWriteEchoed : kWriteMismatch;
}

}  // namespace xk83t
