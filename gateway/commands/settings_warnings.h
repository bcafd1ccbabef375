#pragma once

// Before the first cycle, each device's settings and rule file go through
// the checks of check-rules, so that a limit the plug-in will read as 0 or a
// rule that can never fire is said at start instead of found in the alarms.

#include "configuration/host_config.h"

#include <ostream>
#include <vector>

namespace xk83t_host {

// One line per finding on `notes`, as a warning, or as an error when
// `strict`. Returns false when `strict` and some device's settings gave a
// finding or could not be read. Rule files are looked for under ./ini/ of
// the current directory, as the plug-in will.
bool warn_about_settings(const std::vector<DeviceConfig>& devices, std::ostream& notes, bool strict);

}  // namespace xk83t_host
