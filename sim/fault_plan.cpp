/*
 * Decides what the simulator does with each numbered request. A running stall comes first. After
 * it, the first fault in a fixed order whose period divides the request number wins, and otherwise
 * the request is served. Only the stall keeps state between calls.
 */
#include "fault_plan.h"

namespace xk83t_sim {

// Gives text for each action; "?" is returned only for a value outside the enumeration.
const char* action_name(FaultAction action)
{
    switch (action) {
    case FaultAction::Serve: return "served";
    case FaultAction::Drop: return "dropped";
    case FaultAction::Corrupt: return "corrupted";
    case FaultAction::Exception: return "exception";
    case FaultAction::WrongUnit: return "wrong unit";
    case FaultAction::WrongProtocol: return "wrong protocol";
    case FaultAction::WrongLength: return "wrong length";
    case FaultAction::Delay: return "late";
    case FaultAction::Stall: return "stalled";
    }
    return "?";
}

// Example: with drop_every 3 and corrupt_every 2, request 6 is dropped, 4 corrupted and 5 served.
// With stall_after 10, request 11 starts the timer and stalls, and once stall_ms have passed the
// stall ends for good. With stall_ms 0, every later request stalls.
FaultAction FaultPlan::decide(long request, Clock::time_point now)
{
    if (settings_.stall_after > 0 && request > settings_.stall_after && !stall_over_) {
        if (!stalling_) {
            stalling_ = true;
            stall_start_ = now;
        }
        if (settings_.stall_ms <= 0 || now - stall_start_ < std::chrono::milliseconds(settings_.stall_ms))
            return FaultAction::Stall;
        stall_over_ = true;
    }
    if (every(request, settings_.drop_every))
        return FaultAction::Drop;
    if (every(request, settings_.corrupt_every))
        return FaultAction::Corrupt;
    if (every(request, settings_.exception_every))
        return FaultAction::Exception;
    if (every(request, settings_.wrong_unit_every))
        return FaultAction::WrongUnit;
    if (every(request, settings_.wrong_protocol_every))
        return FaultAction::WrongProtocol;
    if (every(request, settings_.wrong_length_every))
        return FaultAction::WrongLength;
    // A delay_ms of 0 turns the delay off whatever delay_every is.
    if (settings_.delay_ms > 0 && every(request, settings_.delay_every))
        return FaultAction::Delay;
    return FaultAction::Serve;
}

}  // namespace xk83t_sim
