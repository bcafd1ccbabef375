/*
 * Keeps one row per device, meter and local day in energy_day and folds each minute's counter
 * readings into it with an upsert. The first insert fixes the day's first reading, and each later
 * one moves the last reading forward while widening the longest gap and the backwards flag.
 * local_day and parse_local_day both go through day_of, so a day's name, start and end agree
 * however the day was reached.
 */
#include "energy_ledger.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace xk83t_host {

namespace {

// On conflict the first reading stays as first stored. The gap from the stored last reading to
// this minute's first one widens longest_gap, and a drop between them sets went_backwards; for
// example, last_at 10:00 and a new first_at 10:20 store a 1200 s gap, over kLongestReadingGap.
constexpr const char* kAdd =
    "INSERT INTO energy_day (data_id, meter, day, day_start, day_end, first_value, first_at, last_value, last_at,"
    " readings, longest_gap, went_backwards) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
    " ON CONFLICT (data_id, meter, day) DO UPDATE SET"
    " longest_gap = MAX(longest_gap, excluded.longest_gap, excluded.first_at - last_at),"
    " went_backwards = went_backwards OR excluded.went_backwards OR excluded.first_value < last_value,"
    " last_value = excluded.last_value, last_at = excluded.last_at, readings = readings + excluded.readings";
constexpr const char* kDays =
    "SELECT data_id, meter, day, day_start, day_end, first_value, first_at, last_value, last_at, readings,"
    " longest_gap, went_backwards FROM energy_day WHERE day >= ? AND day <= ? ORDER BY data_id, meter, day";
// Removes at most limit rows, earliest day_end first, among days ending at or before cutoff, so
// one call stays bounded.
constexpr const char* kDeleteBefore =
    "DELETE FROM energy_day WHERE (data_id, meter, day) IN"
    " (SELECT data_id, meter, day FROM energy_day WHERE day_end <= ? ORDER BY day_end LIMIT ?)";

LocalDay day_of(std::tm parts)
{
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    // With tm_isdst at -1, mktime decides whether daylight saving applies, so start is the local
    // midnight even on a changeover day.
    parts.tm_isdst = -1;
    LocalDay day;
    std::tm start = parts;
    day.start = std::mktime(&start);
    std::tm next = parts;
    // mktime normalises day 32 into the next month's first, so end is the next local midnight; a
    // day when the clocks change spans 23 or 25 hours, not 86400 seconds.
    ++next.tm_mday;
    day.end = std::mktime(&next);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &start);
    day.name = text;
    return day;
}

}  // namespace

LocalDay local_day(std::time_t t)
{
    std::tm parts{};
    localtime_r(&t, &parts);
    return day_of(parts);
}

LocalDay parse_local_day(const std::string& text)
{
    std::tm parts{};
    char extra = 0;
    // %c catches any trailing character, making sscanf return 4, so text after the date is
    // rejected.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &extra) != 3 ||
        parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31)
        throw std::invalid_argument("\"" + text + "\" is not a date (YYYY-MM-DD)");
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const LocalDay day = day_of(parts);
    // Comparing with the name strftime gives back rejects dates mktime had to normalise, such as a
    // 30th of February, and unpadded forms such as "2023-2-3".
    if (day.name != text)
        throw std::invalid_argument("\"" + text + "\" is not a date (YYYY-MM-DD)");
    return day;
}

std::optional<double> EnergyDay::energy() const
{
    if (went_backwards)
        return std::nullopt;
    return last_value - first_value;
}

std::string EnergyDay::marks(std::time_t now) const
{
    std::string text;
    auto add = [&](const char* mark) { text += text.empty() ? mark : std::string("; ") + mark; };
    if (went_backwards)
        add("counter went backwards");
    // A running day has no final reading yet, so the stretch after last_at counts as a hole only
    // once now reaches day.end.
    const bool over = now >= day.end;
    // For example, a first reading at 00:20 lies 1200 s after start, over the 900 s limit, so the
    // day is marked "readings missing".
    if (first_at - day.start > kLongestReadingGap || longest_gap > kLongestReadingGap ||
        (over && day.end - last_at > kLongestReadingGap))
        add("readings missing");
    if (!over)
        add("day not over");
    return text;
}

EnergyLedger::EnergyLedger(HistoryDb& db) : db_(db) {}

void EnergyLedger::add_minute(unsigned data_id, const MinuteAccumulator& minute)
{
    const LocalDay day = local_day(minute.minute_start);
    for (const auto& [id, m] : minute.counters) {
        const auto meter = energy_meter(signal_name(id));
        if (!meter)
            continue;
        sqlite3_stmt* s = db_.statement(kAdd);
        sqlite3_bind_int64(s, 1, data_id);
        sqlite3_bind_text(s, 2, meter->c_str(), static_cast<int>(meter->size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, day.name.c_str(), static_cast<int>(day.name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(day.start));
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(day.end));
        sqlite3_bind_double(s, 6, m.first);
        sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(m.first_at));
        sqlite3_bind_double(s, 8, m.last);
        sqlite3_bind_int64(s, 9, static_cast<sqlite3_int64>(m.last_at));
        sqlite3_bind_int64(s, 10, m.count);
        // Readings within one minute are never a minute apart.
        sqlite3_bind_int64(s, 11, 0);
        sqlite3_bind_int(s, 12, m.went_backwards ? 1 : 0);
        db_.step_done(s);
    }
}

std::vector<EnergyDay> EnergyLedger::days(const std::string& first, const std::string& last)
{
    std::vector<EnergyDay> list;
    sqlite3_stmt* s = db_.statement(kDays);
    sqlite3_bind_text(s, 1, first.c_str(), static_cast<int>(first.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, last.c_str(), static_cast<int>(last.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        EnergyDay d;
        d.data_id = static_cast<unsigned>(sqlite3_column_int64(s, 0));
        d.meter = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        d.day.name = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        d.day.start = static_cast<std::time_t>(sqlite3_column_int64(s, 3));
        d.day.end = static_cast<std::time_t>(sqlite3_column_int64(s, 4));
        d.first_value = sqlite3_column_double(s, 5);
        d.first_at = static_cast<std::time_t>(sqlite3_column_int64(s, 6));
        d.last_value = sqlite3_column_double(s, 7);
        d.last_at = static_cast<std::time_t>(sqlite3_column_int64(s, 8));
        d.readings = static_cast<long>(sqlite3_column_int64(s, 9));
        d.longest_gap = static_cast<std::time_t>(sqlite3_column_int64(s, 10));
        d.went_backwards = sqlite3_column_int(s, 11) != 0;
        list.push_back(std::move(d));
    }
    // The statement is reset before any throw, so the cached statement is ready for its next use.
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        db_.fail(rc);
    return list;
}

int EnergyLedger::delete_before(std::time_t cutoff, int limit)
{
    return db_.delete_batch(kDeleteBefore, cutoff, limit);
}

}  // namespace xk83t_host
