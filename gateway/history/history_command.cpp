/*
 * Helpers shared by the history commands: opening a history file that already exists, parsing a
 * user's local date, or date and time, into a time_t, and formatting a time_t back.
 */
#include "history_command.h"

#include "history/energy_ledger.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace xk83t_host {

std::unique_ptr<HistoryFile> open_history_for_reading(const std::string& path)
{
    // Checked before HistoryFile is made, so a missing path is reported as missing.
    if (access(path.c_str(), F_OK) != 0)
        throw HistoryError("history " + path + ": no such file");
    return std::make_unique<HistoryFile>(path);
}

std::time_t parse_local_time(const std::string& text)
{
    const LocalDay day = parse_local_day(text.substr(0, 10));
    if (text.size() == 10)
        return day.start;
    int hour = 0, minute = 0;
    char extra = 0;
    if (std::sscanf(text.c_str() + 10, " %2d:%2d%c", &hour, &minute, &extra) != 2 || hour > 23 || minute > 59 ||
        hour < 0 || minute < 0)
        throw std::invalid_argument("\"" + text + "\" is not a time (YYYY-MM-DD or YYYY-MM-DD HH:MM)");
    std::tm parts{};
    // Hour and minute go onto the day's own broken-down time with tm_isdst at -1, so mktime picks
    // the offset in force at that hour.
    localtime_r(&day.start, &parts);
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

std::string local_time_text(std::time_t t)
{
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace xk83t_host
