/*
 * Writes saved records into the history table and reads them back. Most rows are stored as changes
 * against the device's record before them, and every so often a whole deflated record is stored
 * instead. append keeps, per device in last_, the record last written and the count of change rows
 * since the last whole one. decode_rows rebuilds each record by applying its change row to the
 * decoded row before it, so a read must start at a whole row. delete_before removes old rows per
 * device but keeps the newest whole row before the cutoff, which the rows after it need.
 */
#include "history_store.h"

#include "history/compressed_blob.h"
#include "history/record_patch.h"

#include <sqlite3.h>

namespace xk83t_host {

namespace {

// kAsSaved is the column's default, the encoding of rows written before the column existed; such
// rows are read as they are.
enum Encoding { kAsSaved = 0, kDeflated = 1, kChanges = 2 };

// A whole record every this many rows bounds what reading one costs, and
// what a damaged row can take with it.
constexpr int kChangesPerWhole = 120;

constexpr const char* kInsert = "INSERT INTO history (data_id, saved_at, record, encoding) VALUES (?, ?, ?, ?)";
// Returns the rows from the device's newest whole row on, which is enough to decode its latest
// record. With no whole row, MAX gives NULL and no row matches.
constexpr const char* kSinceLastWhole =
    "SELECT data_id, saved_at, record, encoding FROM history WHERE data_id = ?1 AND id >= "
    "(SELECT MAX(id) FROM history WHERE data_id = ?1 AND encoding != 2) ORDER BY id";
constexpr const char* kAll = "SELECT data_id, saved_at, record, encoding FROM history WHERE data_id = ? ORDER BY id";
constexpr const char* kDevices = "SELECT DISTINCT data_id FROM history";
// The newest whole row before the cutoff is kept with what follows it.
constexpr const char* kDeleteBefore =
    "DELETE FROM history WHERE id IN (SELECT id FROM history WHERE data_id = ?1 AND saved_at < ?2 AND id < "
    "(SELECT MAX(id) FROM history WHERE data_id = ?1 AND encoding != 2 AND saved_at < ?2) ORDER BY id LIMIT ?3)";

std::vector<unsigned char> blob(sqlite3_stmt* s, int column)
{
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, column));
    return std::vector<unsigned char>(bytes, bytes + sqlite3_column_bytes(s, column));
}

// Reads rows of one device in order, each decoded against the one before.
std::vector<HistoryRow> decode_rows(HistoryDb& db, sqlite3_stmt* s)
{
    std::vector<HistoryRow> list;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        HistoryRow row{static_cast<unsigned>(sqlite3_column_int64(s, 0)),
                       static_cast<std::time_t>(sqlite3_column_int64(s, 1)), blob(s, 2)};
        // The encoding column decides: deflated rows are inflated, change rows are applied to the
        // record decoded just before, and as-saved rows are kept as they are.
        switch (sqlite3_column_int(s, 3)) {
        case kDeflated:
            row.record = inflate_bytes(row.record.data(), row.record.size());
            break;
        case kChanges:
            // A change row with no row before it has no base to apply its changes to.
            if (list.empty())
                throw HistoryError("history " + db.path() + ": a row of changes with no whole record before it");
            row.record = apply_patch(list.back().record, row.record);
            break;
        default:
            break;
        }
        list.push_back(std::move(row));
    }
    // The reset after the loop frees the cached statement for its next use.
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        db.fail(rc);
    return list;
}

}  // namespace

// Owns a connection of its own; the other constructor shares one, as HistoryFile does.
HistoryStore::HistoryStore(const std::string& path) : owned_(std::make_unique<HistoryDb>(path)), db_(*owned_) {}

HistoryStore::HistoryStore(HistoryDb& db) : db_(db) {}

void HistoryStore::append(unsigned data_id, const unsigned char* record, std::size_t length, std::time_t saved_at)
{
    std::vector<unsigned char> bytes(record, record + length);
    auto known = last_.find(data_id);
    // Trace: since_whole starts at kChangesPerWhole, so row 1 is whole and sets it to 0, rows 2 to
    // 121 are changes (1 to 120), and row 122 is whole again.
    if (known == last_.end()) {
        const auto previous = latest(data_id);
        // The first row of a run is whole, so that a file another host
        // version wrote never has to be read to read this one's rows.
        known = last_.emplace(data_id, LastWritten{{}, kChangesPerWhole}).first;
        if (previous)
            known->second.record = previous->record;
    }
    LastWritten& last = known->second;
    std::optional<std::vector<unsigned char>> changes;
    if (last.since_whole < kChangesPerWhole)
        changes = make_patch(last.record, bytes);
    // Stores the changes when there are any, and otherwise the whole record deflated.
    const std::vector<unsigned char> stored = changes ? *changes : deflate_bytes(bytes.data(), bytes.size());

    sqlite3_stmt* s = db_.statement(kInsert);
    sqlite3_bind_int64(s, 1, data_id);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(saved_at));
    // A record the same as the one before is an empty row of changes; a
    // null pointer would bind NULL instead.
    static const unsigned char kNothing = 0;
    // SQLITE_STATIC is enough here, since stored outlives step_done.
    sqlite3_bind_blob(s, 3, stored.empty() ? &kNothing : stored.data(), static_cast<int>(stored.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(s, 4, changes ? kChanges : kDeflated);
    try {
        db_.step_done(s);
    } catch (...) {
        // The row is not in the file, so later changes must not be based on it; dropping the entry
        // makes the device's next row whole.
        last_.erase(data_id);
        throw;
    }
    last.since_whole = changes ? last.since_whole + 1 : 0;
    last.record = std::move(bytes);
}

std::optional<HistoryRow> HistoryStore::latest(unsigned data_id)
{
    sqlite3_stmt* s = db_.statement(kSinceLastWhole);
    sqlite3_bind_int64(s, 1, data_id);
    std::vector<HistoryRow> list = decode_rows(db_, s);
    if (list.empty())
        return std::nullopt;
    return std::move(list.back());
}

std::vector<HistoryRow> HistoryStore::rows(unsigned data_id)
{
    sqlite3_stmt* s = db_.statement(kAll);
    sqlite3_bind_int64(s, 1, data_id);
    return decode_rows(db_, s);
}

// Example: with limit 500, if a first device loses 300 rows, the next device is given a limit of
// 200. Once 500 are deleted, the remaining devices wait for the next batch.
int HistoryStore::delete_before(std::time_t cutoff, int limit)
{
    std::vector<sqlite3_int64> devices;
    sqlite3_stmt* list = db_.statement(kDevices);
    // The device list is read in full and its statement reset before any delete, so that read is
    // not left open across the deletes.
    while (sqlite3_step(list) == SQLITE_ROW)
        devices.push_back(sqlite3_column_int64(list, 0));
    sqlite3_reset(list);
    int deleted = 0;
    for (const sqlite3_int64 device : devices) {
        if (deleted >= limit)
            break;
        sqlite3_stmt* s = db_.statement(kDeleteBefore);
        sqlite3_bind_int64(s, 1, device);
        sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(cutoff));
        sqlite3_bind_int(s, 3, limit - deleted);
        db_.step_done(s);
        // sqlite3_changes counts the rows changed by the most recent statement on this connection,
        // which is the delete just stepped.
        deleted += sqlite3_changes(db_.handle());
    }
    return deleted;
}

void HistoryStore::forget_written()
{
    // After this, each device's next row is whole, and last_ is filled again as on a first append.
    last_.clear();
}

}  // namespace xk83t_host
