#pragma once

// A device's cycle as the terminal shows it once written: the display
// document as a table with the cycle's alarm events (the view), one JSON
// line per document (--json), or log lines (--log). Each device's part is
// written in one piece, never mixed with another line's.

#include "poll/device_cycle.h"
#include "terminal/terminal.h"

namespace xk83t_host {

void show_cycle(Terminal& terminal, const DeviceCycle& cycle);

// "=== cycle C  device D  ...": what the cycle did, as the view heads it.
std::string cycle_heading(const DeviceCycle& cycle);

}  // namespace xk83t_host
