/*
 * Keeps the SQL of each schema version as a migration script and applies the scripts in order,
 * from the file's version up to kHistorySchemaVersion, inside one BEGIN IMMEDIATE transaction. The
 * version is read from schema_version where that table exists, and otherwise inferred from whether
 * the history table exists. has_table reports SQLite failures by throwing the bare result code,
 * which migrate_history catches and turns into a HistoryError through HistoryDb::throw_for.
 */
#include "history_schema.h"

#include "history/history_db.h"

#include <sqlite3.h>

#include <string>

namespace xk83t_host {

namespace {

// Version 1, as the first hosts wrote it: every saved record, whole.
constexpr const char* kVersion1 =
    "CREATE TABLE IF NOT EXISTS history ("
    " id INTEGER PRIMARY KEY,"
    " data_id INTEGER NOT NULL,"
    " saved_at INTEGER NOT NULL,"
    " record BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS history_by_device ON history (data_id, id);";

// Version 2: records stored as changes against the one before, per-minute
// statistics of the display document, energy per meter and day, and the
// alarm log with its active alarms.
constexpr const char* kVersion2 =
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (1);"
    // 0: the record as saved; 1: deflated; 2: the changes against the
    // device's row before it.
    "ALTER TABLE history ADD COLUMN encoding INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE signal_name ("
    " data_id INTEGER NOT NULL,"
    " idx INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " PRIMARY KEY (data_id, idx),"
    " UNIQUE (data_id, name));"
    "CREATE TABLE minute_stats ("
    " id INTEGER PRIMARY KEY,"
    " data_id INTEGER NOT NULL,"
    " minute INTEGER NOT NULL,"
    " stats BLOB NOT NULL,"
    " UNIQUE (data_id, minute));"
    "CREATE TABLE energy_day ("
    " data_id INTEGER NOT NULL,"
    " meter TEXT NOT NULL,"
    " day TEXT NOT NULL,"
    " day_start INTEGER NOT NULL,"
    " day_end INTEGER NOT NULL,"
    " first_value REAL NOT NULL,"
    " first_at INTEGER NOT NULL,"
    " last_value REAL NOT NULL,"
    " last_at INTEGER NOT NULL,"
    " readings INTEGER NOT NULL,"
    " longest_gap INTEGER NOT NULL,"
    " went_backwards INTEGER NOT NULL,"
    " PRIMARY KEY (data_id, meter, day)) WITHOUT ROWID;"
    "CREATE INDEX energy_day_by_end ON energy_day (day_end);"
    "CREATE TABLE alarm_event ("
    " data_id INTEGER NOT NULL,"
    " seq INTEGER NOT NULL,"
    " at INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " level INTEGER NOT NULL,"
    " alarm_id TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " acked_by TEXT,"
    " note TEXT,"
    " PRIMARY KEY (data_id, seq));"
    "CREATE INDEX alarm_event_by_time ON alarm_event (at);"
    "CREATE TABLE alarm_active ("
    " data_id INTEGER NOT NULL,"
    " alarm_id TEXT NOT NULL,"
    " level INTEGER NOT NULL,"
    " raised_at INTEGER NOT NULL,"
    " raised_seq INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " text TEXT NOT NULL,"
    " acked_by TEXT,"
    " acked_at INTEGER,"
    " ack_note TEXT,"
    " PRIMARY KEY (data_id, alarm_id));"
    // Event numbers per device, never reused, whatever the retention drops.
    "CREATE TABLE alarm_sequence ("
    " data_id INTEGER PRIMARY KEY,"
    " last_seq INTEGER NOT NULL);";

// Version 3: the audit log of operators' register writes. "written" holds
// the values from first_register on as "412,0,7"; outcome is confirmed,
// mismatch, failed or refused.
constexpr const char* kVersion3 =
    "CREATE TABLE write_audit ("
    " id INTEGER PRIMARY KEY,"
    " at INTEGER NOT NULL,"
    " data_id INTEGER NOT NULL,"
    " first_register INTEGER NOT NULL,"
    " written TEXT NOT NULL,"
    " who TEXT NOT NULL,"
    " note TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " detail TEXT NOT NULL);"
    "CREATE INDEX write_audit_by_time ON write_audit (at);";

// Migrations[n] takes a file from version n to n + 1.
constexpr const char* kMigrations[] = {kVersion1, kVersion2, kVersion3};
// Keeps the script list and kHistorySchemaVersion in step: a new version needs both a new script
// and a higher constant.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kHistorySchemaVersion);

// Throws the int result code on a failed step rather than a HistoryError, since it has no path to
// name. The name is bound with SQLITE_STATIC because it outlives the statement.
bool has_table(sqlite3* db, const char* name)
{
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw rc;
    return rc == SQLITE_ROW;
}

}  // namespace

int history_schema_version(sqlite3* db)
{
    // A version 1 file has no schema_version table; kVersion2 is what creates it.
    if (has_table(db, "schema_version")) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT MAX(version) FROM schema_version", -1, &s, nullptr);
        // MAX over an empty table still yields one row, a NULL that reads as 0, so such a file
        // counts as empty.
        const int version = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
        sqlite3_finalize(s);
        return version;
    }
    // With neither table the file is empty, version 0, and the loop runs every script from
    // kVersion1 on.
    return has_table(db, "history") ? 1 : 0;
}

void migrate_history(sqlite3* db, const char* path)
{
    auto fail = [&](int rc) {
        HistoryDb::throw_for(rc, db, path);
    };
    auto run = [&](const char* sql) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            fail(rc);
    };
    int version = 0;
    try {
        // IMMEDIATE takes the write lock before the version is read, so another connection cannot
        // migrate the same file between the read and the scripts.
        run("BEGIN IMMEDIATE");
        version = history_schema_version(db);
    } catch (int rc) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(rc);
    }
    // A newer file is left untouched, because the transaction is rolled back before the error.
    if (version > kHistorySchemaVersion) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw HistoryError(std::string("history ") + path + ": written by a newer host (schema version " +
                           std::to_string(version) + "; this host knows up to " +
                           std::to_string(kHistorySchemaVersion) + ")");
    }
    try {
        // Trace for an empty file: from 0 runs kVersion1 with no UPDATE; from 1 runs kVersion2,
        // whose INSERT writes 1 and whose UPDATE makes it 2; from 2 runs kVersion3 and sets 3.
        for (int from = version; from < kHistorySchemaVersion; ++from) {
            run(kMigrations[from]);
            // schema_version exists only from kVersion2 on, so the first script is followed by no
            // update.
            if (from > 0)
                run(("UPDATE schema_version SET version = " + std::to_string(from + 1)).c_str());
        }
        run("COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace xk83t_host
