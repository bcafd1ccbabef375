#pragma once

// Per-minute statistics of every numeric member of a device's display
// document: how many readings, their mean, least and greatest, and for a
// counter its first and last reading. One row per device and minute, the
// members' numbers packed and deflated; member names are numbered per device.
// Counters' first and last readings are kept for the open minute only.

#include "history/history_db.h"
#include "shared/document_reading.h"
#include "shared/signal_names.h"

#include <json/value.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xk83t_host {

constexpr std::time_t kSecondsPerMinute = 60;

// The end of a range that holds every reading up to now, this second's
// too: a minute that began this very second holds some already, and
// ranges end before their end (see MinuteStats::series).
inline std::time_t up_to_now(std::time_t now)
{
    return now + 1;
}

struct SignalMinute {
    double sum = 0;
    unsigned count = 0;
    // Stored as floats, so kept as floats: rounding keeps the order, and a
    // host holds one of these per member, device and open minute.
    float min = 0;
    float max = 0;
    // Whether the member has a CounterMinute too: looked up by name with the
    // minute's first reading, not with every reading.
    bool energy_counter = false;

    double mean() const { return count ? sum / count : 0; }
    void add(double value);
    void merge(const SignalMinute& later);
};

// An energy counter's first and last readings of the minute, from which the
// energy ledger takes a day's energy. Kept apart from SignalMinute: a device
// has a hundred counters among some eight hundred members.
struct CounterMinute {
    unsigned count = 0;
    bool went_backwards = false;  // a reading below the one before it
    double first = 0;
    double last = 0;
    std::time_t first_at = 0;
    std::time_t last_at = 0;

    void add(double value, std::time_t at);
};

struct MinuteAccumulator {
    std::time_t minute_start = 0;
    // By signal number; a member without readings in the minute has count 0.
    std::vector<SignalMinute> signals;
    // The energy counters among them, by signal number.
    std::vector<std::pair<SignalId, CounterMinute>> counters;

    SignalMinute& signal(SignalId id);
    void add(SignalId id, double value, std::time_t at);
    // Every numeric member; members of nested objects as "outer.inner".
    void add_document(const Json::Value& document, std::time_t at);
    void add_readings(const Readings& readings, std::time_t at);
};


struct MinutePoint {
    std::time_t minute_start;
    unsigned count;
    double mean;
    double min;
    double max;
};

class MinuteStats {
public:
    explicit MinuteStats(HistoryDb& db);

    // Merged with what the file holds for that minute already (a restart
    // within the minute).
    void write(unsigned data_id, const MinuteAccumulator& minute);
    // The minutes that began in [from, to).
    std::vector<MinutePoint> series(unsigned data_id, const std::string& signal, std::time_t from, std::time_t to);
    std::optional<MinuteAccumulator> read(unsigned data_id, std::time_t minute_start);
    int delete_before(std::time_t cutoff, int limit);

private:
    // A device's members are numbered in the file in the order first seen.
    struct FileNumbers {
        std::vector<std::uint32_t> of_signal;  // by signal number; kUnnumbered if none
        std::vector<SignalId> signal_at;       // by the file's number; kUnnumbered if none
    };
    static constexpr std::uint32_t kUnnumbered = UINT32_MAX;

    unsigned index_of(unsigned data_id, SignalId signal);
    const FileNumbers& numbers(unsigned data_id);

    HistoryDb& db_;
    std::map<unsigned, FileNumbers> numbers_;
};

}  // namespace xk83t_host
