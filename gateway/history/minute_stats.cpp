/*
 * Packs a device's per-minute member statistics into deflated, column-wise blobs and keeps them in
 * SQLite rows keyed by device and minute index (seconds divided by 60). MinuteAccumulator gathers
 * readings in memory: one SignalMinute per signal number, plus a sorted CounterMinute list for
 * energy counters. MinuteStats::write merges an accumulator with any row already stored for that
 * minute, maps signal numbers to the device's file indices and writes one blob. Signal names are
 * numbered per device in signal_name, and numbers_ caches both directions of that mapping. read
 * and series unpack blobs and map file indices back to signals.
 */
#include "minute_stats.h"

#include "history/compressed_blob.h"
#include "history/energy_meter.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace xk83t_host {

namespace {

// Top bit of a packed count, marking a member whose least and greatest readings differ; write caps
// counts at kLargestCount, so this bit is free in every count pack receives.
constexpr std::uint16_t kVaried = 0x8000;
constexpr unsigned kLargestCount = 0x7fff;

constexpr const char* kFindName = "SELECT idx, name FROM signal_name WHERE data_id = ?";
constexpr const char* kAddName = "INSERT INTO signal_name (data_id, idx, name) VALUES (?, ?, ?)";
constexpr const char* kRead = "SELECT stats FROM minute_stats WHERE data_id = ? AND minute = ?";
constexpr const char* kWrite = "INSERT OR REPLACE INTO minute_stats (data_id, minute, stats) VALUES (?, ?, ?)";
// Both bounds are minute indices, and rows come back in minute order, so series returns its points
// oldest first.
constexpr const char* kRange =
    "SELECT minute, stats FROM minute_stats WHERE data_id = ? AND minute >= ? AND minute < ? ORDER BY minute";
constexpr const char* kDevices = "SELECT DISTINCT data_id FROM signal_name";
// Deletes one device's oldest minutes first, at most the bound limit of them, chosen by the
// subquery.
constexpr const char* kDeleteBefore =
    "DELETE FROM minute_stats WHERE id IN "
    "(SELECT id FROM minute_stats WHERE data_id = ? AND minute < ? ORDER BY data_id, minute LIMIT ?)";

// A minute's row, member by member in columns (numbers of one kind side
// by side deflate best): count n, then n indices, n counts (2 bytes each),
// n means (4-byte floats), then the least and the greatest of the members
// whose readings differed within the minute (a member whose count has the
// top bit set); little-endian. Most members hold still for a minute.
struct Packed {
    std::vector<std::uint16_t> index, count;
    std::vector<float> mean, min, max;
};

// Low byte first, as unpack's get16 reads it.
void put16(std::vector<unsigned char>& out, std::uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put_float(std::vector<unsigned char>& out, float f)
{
    std::uint32_t v;
    // memcpy moves the float's bit pattern into an integer so that it can be written byte by byte,
    // low byte first.
    std::memcpy(&v, &f, sizeof v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Example for two members, one steady and one varied: 2, two indices, two counts (the second with
// kVaried set), two means, then one min and one max, 2+4+4+8+4+4 = 26 bytes before deflating.
std::vector<unsigned char> pack(const Packed& p)
{
    std::vector<unsigned char> out;
    put16(out, static_cast<std::uint16_t>(p.index.size()));
    for (auto v : p.index)
        put16(out, v);
    for (std::size_t i = 0; i < p.count.size(); ++i)
        put16(out, static_cast<std::uint16_t>(p.count[i] | (p.min[i] != p.max[i] ? kVaried : 0)));
    for (float f : p.mean)
        put_float(out, f);
    // Both columns skip the same members, so the i-th stored min pairs with the i-th stored max
    // when unpack reads them back.
    for (const auto* column : {&p.min, &p.max})
        for (std::size_t i = 0; i < column->size(); ++i)
            if (p.min[i] != p.max[i])
                put_float(out, (*column)[i]);
    return deflate_bytes(out.data(), out.size());
}

Packed unpack(const unsigned char* data, std::size_t length)
{
    // The whole blob is inflated first; every read below indexes raw at at, and need() throws
    // runtime_error before any read past its end.
    const std::vector<unsigned char> raw = inflate_bytes(data, length);
    std::size_t at = 0;
    auto need = [&](std::size_t bytes) {
        // at never exceeds raw.size(), so this subtraction cannot wrap.
        if (raw.size() - at < bytes)
            throw std::runtime_error("a minute's statistics cut short");
    };
    auto get16 = [&]() {
        need(2);
        const std::uint16_t v = static_cast<std::uint16_t>(raw[at] | (raw[at + 1] << 8));
        at += 2;
        return v;
    };
    auto get_float = [&]() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(raw[at + i]) << (8 * i);
        at += 4;
        float f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    };
    Packed p;
    const std::size_t n = get16();
    for (std::size_t i = 0; i < n; ++i)
        p.index.push_back(get16());
    // The counts' top bits tell which members have a min and a max stored further on.
    std::vector<bool> varied;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t v = get16();
        p.count.push_back(v & kLargestCount);
        varied.push_back((v & kVaried) != 0);
    }
    for (std::size_t i = 0; i < n; ++i)
        p.mean.push_back(get_float());
    for (auto* column : {&p.min, &p.max})
        for (std::size_t i = 0; i < n; ++i)
            column->push_back(varied[i] ? get_float() : p.mean[i]);
    return p;
}

}  // namespace

// Min and max keep the float the value will be stored as, while the sum stays double for the mean.
void SignalMinute::add(double value)
{
    const auto rounded = static_cast<float>(value);
    // The first reading seeds both bounds; otherwise the defaults of 0 could win as min or max.
    if (count == 0) {
        min = max = rounded;
    } else {
        min = std::min(min, rounded);
        max = std::max(max, rounded);
    }
    ++count;
    sum += value;
}

void SignalMinute::merge(const SignalMinute& later)
{
    // An empty later minute changes nothing, and an empty this takes later whole, energy_counter
    // flag included, so zero defaults never enter min or max.
    if (later.count == 0)
        return;
    if (count == 0) {
        *this = later;
        return;
    }
    min = std::min(min, later.min);
    max = std::max(max, later.max);
    count += later.count;
    sum += later.sum;
}

// first and first_at are set only by the first reading, while last moves with every reading.
// Readings 10, 12, 11 leave first 10, last 11 and went_backwards true, and that flag stays set for
// the rest of the minute.
void CounterMinute::add(double value, std::time_t at)
{
    if (count == 0) {
        first = value;
        first_at = at;
    } else {
        went_backwards = went_backwards || value < last;
    }
    ++count;
    last = value;
    last_at = at;
}

SignalMinute& MinuteAccumulator::signal(SignalId id)
{
    // The table grows to hold id, so any signal number may be passed; slots in between get default
    // SignalMinutes with count 0.
    if (id >= signals.size()) {
        // A minute's table is made once the names of a cycle are known,
        // with room for all of them; growing it a slot at a time would
        // double its room past what a device needs.
        if (signals.empty())
            signals.reserve(signal_count());
        signals.resize(id + 1);
    }
    return signals[id];
}

void MinuteAccumulator::add(SignalId id, double value, std::time_t at)
{
    SignalMinute& minute = signal(id);
    // Whether a member is an energy counter is decided on its first reading in this accumulator
    // and reused for the rest of the minute.
    if (minute.count == 0)
        minute.energy_counter = is_energy_counter(signal_name(id));
    minute.add(value);
    if (!minute.energy_counter)
        return;
    // counters stays sorted by signal number: lookup is a binary search, and a new counter is
    // inserted at its sorted place.
    auto counter = std::lower_bound(counters.begin(), counters.end(), id,
                                    [](const auto& entry, SignalId wanted) { return entry.first < wanted; });
    if (counter == counters.end() || counter->first != id)
        counter = counters.insert(counter, {id, CounterMinute{}});
    counter->second.add(value, at);
}

void MinuteAccumulator::add_document(const Json::Value& document, std::time_t at)
{
    // numeric_members flattens the document into readings, and each reading goes through add with
    // the same time.
    add_readings(numeric_members(document), at);
}

void MinuteAccumulator::add_readings(const Readings& readings, std::time_t at)
{
    for (const auto& [id, value] : readings)
        add(id, value, at);
}

MinuteStats::MinuteStats(HistoryDb& db) : db_(db) {}

// Loads a device's name numbering from signal_name on the first call and serves it from numbers_
// afterwards. Both vectors grow to fit the largest index or signal seen, with holes marked
// kUnnumbered.
const MinuteStats::FileNumbers& MinuteStats::numbers(unsigned data_id)
{
    auto known = numbers_.find(data_id);
    if (known != numbers_.end())
        return known->second;
    FileNumbers& n = numbers_[data_id];
    sqlite3_stmt* s = db_.statement(kFindName);
    sqlite3_bind_int64(s, 1, data_id);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto idx = static_cast<std::uint32_t>(sqlite3_column_int(s, 0));
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        // A NULL name is read as the empty name.
        const SignalId signal = signal_id(text ? text : "");
        if (idx >= n.signal_at.size())
            n.signal_at.resize(idx + 1, kUnnumbered);
        if (signal >= n.of_signal.size())
            n.of_signal.resize(signal + 1, kUnnumbered);
        n.signal_at[idx] = signal;
        n.of_signal[signal] = idx;
    }
    // The reset lets the cached statement be bound and stepped again.
    sqlite3_reset(s);
    return n;
}

unsigned MinuteStats::index_of(unsigned data_id, SignalId signal)
{
    // Called only to fill the cache; the entry is then taken non-const so that it can be extended.
    numbers(data_id);
    FileNumbers& n = numbers_[data_id];
    if (signal < n.of_signal.size() && n.of_signal[signal] != kUnnumbered)
        return n.of_signal[signal];
    // A new member gets the index one past the highest known one: with indices 0 to 4 loaded, it
    // becomes 5.
    const auto idx = static_cast<std::uint32_t>(n.signal_at.size());
    const std::string& name = signal_name(signal);
    sqlite3_stmt* s = db_.statement(kAddName);
    sqlite3_bind_int64(s, 1, data_id);
    sqlite3_bind_int(s, 2, static_cast<int>(idx));
    sqlite3_bind_text(s, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    try {
        db_.step_done(s);
    } catch (...) {
        // The transaction this was part of is gone: read the numbers again.
        numbers_.erase(data_id);
        throw;
    }
    // The cache changes only after the insert has succeeded, so a failed insert leaves no number
    // pointing at a missing row.
    if (signal >= n.of_signal.size())
        n.of_signal.resize(signal + 1, kUnnumbered);
    n.of_signal[signal] = idx;
    n.signal_at.push_back(signal);
    return idx;
}

// Rebuilds an accumulator from the stored row, with sum recovered as mean times count (a mean of
// 2.5 over 4 readings gives a sum of 10). Counters and the energy_counter flag are not restored.
std::optional<MinuteAccumulator> MinuteStats::read(unsigned data_id, std::time_t minute_start)
{
    sqlite3_stmt* s = db_.statement(kRead);
    sqlite3_bind_int64(s, 1, data_id);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(minute_start / kSecondsPerMinute));
    if (sqlite3_step(s) != SQLITE_ROW) {
        sqlite3_reset(s);
        return std::nullopt;
    }
    // unpack runs before sqlite3_reset, because the blob pointer stays valid only until the
    // statement is reset or stepped; inflating copies the bytes out.
    const Packed p = unpack(static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_reset(s);
    const FileNumbers& n = numbers(data_id);
    MinuteAccumulator minute;
    minute.minute_start = minute_start;
    for (std::size_t i = 0; i < p.index.size(); ++i) {
        // Indices with no name known for this device are skipped.
        if (p.index[i] >= n.signal_at.size() || n.signal_at[p.index[i]] == kUnnumbered)
            continue;
        SignalMinute& m = minute.signal(n.signal_at[p.index[i]]);
        m.count = p.count[i];
        m.sum = static_cast<double>(p.mean[i]) * p.count[i];
        m.min = p.min[i];
        m.max = p.max[i];
    }
    return minute;
}

void MinuteStats::write(unsigned data_id, const MinuteAccumulator& minute)
{
    // Any row already in the file for this minute is read back, and this accumulator is merged
    // into it before the whole row is replaced.
    MinuteAccumulator merged = read(data_id, minute.minute_start).value_or(MinuteAccumulator{});
    merged.minute_start = minute.minute_start;
    for (SignalId id = 0; id < minute.signals.size(); ++id)
        if (minute.signals[id].count > 0)
            merged.signal(id).merge(minute.signals[id]);
    Packed p;
    for (SignalId id = 0; id < merged.signals.size(); ++id) {
        const SignalMinute& m = merged.signals[id];
        if (m.count == 0)
            continue;
        // index_of may insert a name row, through the same connection as the write below.
        p.index.push_back(static_cast<std::uint16_t>(index_of(data_id, id)));
        // The mean is taken from the full count, but counts above kLargestCount are stored as
        // kLargestCount.
        p.count.push_back(static_cast<std::uint16_t>(std::min(m.count, kLargestCount)));
        p.mean.push_back(static_cast<float>(m.mean()));
        p.min.push_back(m.min);
        p.max.push_back(m.max);
    }
    const std::vector<unsigned char> blob = pack(p);
    sqlite3_stmt* s = db_.statement(kWrite);
    sqlite3_bind_int64(s, 1, data_id);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(minute.minute_start / kSecondsPerMinute));
    // SQLITE_STATIC suffices because blob outlives step_done.
    sqlite3_bind_blob(s, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    db_.step_done(s);
}

std::vector<MinutePoint> MinuteStats::series(unsigned data_id, const std::string& signal, std::time_t from,
                                             std::time_t to)
{
    std::vector<MinutePoint> points;
    // The file's names first: in a process that has not polled, they are
    // what makes the member's name known at all.
    const FileNumbers& n = numbers(data_id);
    const auto id = known_signal_id(signal);
    if (!id || *id >= n.of_signal.size() || n.of_signal[*id] == kUnnumbered)
        return points;
    const std::uint32_t wanted = n.of_signal[*id];
    sqlite3_stmt* s = db_.statement(kRange);
    sqlite3_bind_int64(s, 1, data_id);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(from / kSecondsPerMinute));
    // to is rounded up to a minute index and used as an exclusive bound. With to 125, the bound is
    // 3 and minutes 0 to 2 are read, including the one starting at 120; with to 120, the bound is
    // 2 and that minute is left out. from rounds down, so the minute containing from is included.
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>((to + kSecondsPerMinute - 1) / kSecondsPerMinute));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const Packed p = unpack(static_cast<const unsigned char*>(sqlite3_column_blob(s, 1)),
                                static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
        for (std::size_t i = 0; i < p.index.size(); ++i)
            if (p.index[i] == wanted)
                points.push_back({static_cast<std::time_t>(sqlite3_column_int64(s, 0)) * kSecondsPerMinute,
                                  p.count[i], p.mean[i], p.min[i], p.max[i]});
    }
    sqlite3_reset(s);
    // Any step result other than SQLITE_DONE goes to db_.fail, after the reset.
    if (rc != SQLITE_DONE)
        db_.fail(rc);
    return points;
}

// Lists devices from signal_name, then deletes each device's minutes before the cutoff's minute,
// giving each device only what the limit has left. With a limit of 200 and 150 deleted for the
// first device, the next device may lose at most 50.
int MinuteStats::delete_before(std::time_t cutoff, int limit)
{
    std::vector<sqlite3_int64> devices;
    sqlite3_stmt* list = db_.statement(kDevices);
    while (sqlite3_step(list) == SQLITE_ROW)
        devices.push_back(sqlite3_column_int64(list, 0));
    sqlite3_reset(list);
    int deleted = 0;
    for (const sqlite3_int64 device : devices) {
        if (deleted >= limit)
            break;
        sqlite3_stmt* s = db_.statement(kDeleteBefore);
        sqlite3_bind_int64(s, 1, device);
        sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(cutoff / kSecondsPerMinute));
        sqlite3_bind_int(s, 3, limit - deleted);
        db_.step_done(s);
        // sqlite3_changes counts the rows deleted by that one statement.
        deleted += sqlite3_changes(db_.handle());
    }
    return deleted;
}

}  // namespace xk83t_host
