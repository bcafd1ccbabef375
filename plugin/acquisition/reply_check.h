#pragma once

// How a reply is judged, by the exchange state it arrives in: a block of the
// polling cycle, or the echo of a control write.

#include "register_plan.h"

#include <cstdint>

namespace xk83t {

// The read the plan expects in this state, or nullptr when the state is not
// one of the cycle's (a reply left over from an abandoned cycle, or a state
// a host request set).
const BlockRead* planned_read(int state);

// Whether a reply completes the cycle.
constexpr bool is_last_read(int state)
{
    return state == kLastState;
}

// The outcome of a write from its echo: a single-register write echoes the
// value written, a multiple-register write its function code and count.
int single_write_outcome(const std::uint16_t* reply, int expect);
int multiple_write_outcome(const std::uint16_t* reply, int expect);

}  // namespace xk83t
