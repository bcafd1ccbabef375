#pragma once

// What the history's commands (energy, alarms, trend) share: the file
// opened for them, dates as the user gives them, times as they are shown.

#include "history/history_file.h"

#include <ctime>
#include <string>

namespace xk83t_host {

// Throws HistoryError; a file that is not there is not created.
std::unique_ptr<HistoryFile> open_history_for_reading(const std::string& path);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM" in local time; throws std::invalid_argument.
std::time_t parse_local_time(const std::string& text);
std::string local_time_text(std::time_t t);

}  // namespace xk83t_host
