#pragma once

// Energy per meter (each feeder and incoming line) and day, from the
// document's energy counters: the first and last good reading of the day
// in the gateway's local time zone. A counter that went backwards, or a day
// whose readings have holes, is marked; it is never filled in.

#include "history/energy_meter.h"
#include "history/history_db.h"
#include "history/minute_stats.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

// Readings further apart than this leave a hole in the day.
constexpr std::time_t kLongestReadingGap = 15 * 60;

// The local day holding t, as YYYY-MM-DD, with its first second and the
// first second of the next day.
struct LocalDay {
    std::string name;
    std::time_t start;
    std::time_t end;
};
LocalDay local_day(std::time_t t);
// A YYYY-MM-DD the user gave; throws std::invalid_argument.
LocalDay parse_local_day(const std::string& text);

struct EnergyDay {
    unsigned data_id = 0;
    std::string meter;
    LocalDay day;
    double first_value = 0;
    std::time_t first_at = 0;
    double last_value = 0;
    std::time_t last_at = 0;
    long readings = 0;
    std::time_t longest_gap = 0;
    bool went_backwards = false;

    // Nothing when the counter went backwards: the day has no true figure.
    std::optional<double> energy() const;
    // Why the figure is not the whole day's ("" when it is); now tells a
    // day still running from one that ended with readings missing.
    std::string marks(std::time_t now) const;
};

class EnergyLedger {
public:
    explicit EnergyLedger(HistoryDb& db);

    // The counters' readings of one minute of one device.
    void add_minute(unsigned data_id, const MinuteAccumulator& minute);
    // Days from first to last (YYYY-MM-DD, both included), by device, meter
    // and day.
    std::vector<EnergyDay> days(const std::string& first, const std::string& last);
    int delete_before(std::time_t cutoff, int limit);

private:
    HistoryDb& db_;
};

}  // namespace xk83t_host
