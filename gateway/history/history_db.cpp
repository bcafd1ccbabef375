#include "history_db.h"

#include "history/history_schema.h"

#include <sqlite3.h>

namespace xk83t_host {

namespace {

std::string reason(int rc, sqlite3* db)
{
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
        return "not an SQLite file";
    case SQLITE_READONLY:
        return "read-only; history needs to write it";
    case SQLITE_FULL:
        return "the disk is full";
    case SQLITE_CANTOPEN:
        return "cannot be opened (missing folder or no permission)";
    case SQLITE_CORRUPT:
        return "damaged (" + std::string(db ? sqlite3_errmsg(db) : "corrupt") + ")";
    default:
        return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
}

}  // namespace

void HistoryDb::Finalize::operator()(sqlite3_stmt* s) const
{
    sqlite3_finalize(s);
}

HistoryDb::HistoryDb(const std::string& path) : path_(path)
{
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = reason(rc, db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("history " + path + ": " + why);
    }
    try {
        // A file opened read-only by SQLite (no write permission) says so
        // only at the first write; ask now, so that the error is the clear one.
        if (sqlite3_db_readonly(db_, "main") == 1)
            fail(SQLITE_READONLY);
        sqlite3_busy_timeout(db_, 5000);
        // A power cut can lose the last committed cycles in WAL mode with
        // synchronous=NORMAL, never the file's consistency; and every commit
        // costs no sync of its own, which spares the flash card.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // The log is copied back every 256 pages (a sync every few minutes
        // of polling) and cut back to a megabyte, so that it does not hold
        // its largest size on the card for good.
        exec("PRAGMA wal_autocheckpoint=256");
        exec("PRAGMA journal_size_limit=1048576");
        migrate_history(db_, path_.c_str());
    } catch (...) {
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

HistoryDb::~HistoryDb()
{
    statements_.clear();
    sqlite3_close(db_);
}

void HistoryDb::fail(int rc) const
{
    throw_for(rc, db_, path_);
}

void HistoryDb::throw_for(int rc, sqlite3* db, const std::string& path)
{
    throw HistoryError("history " + path + ": " + reason(rc, db));
}

void HistoryDb::exec(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        fail(rc);
}

sqlite3_stmt* HistoryDb::statement(const char* sql)
{
    auto& kept = statements_[sql];
    if (!kept) {
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        if (rc != SQLITE_OK) {
            statements_.erase(sql);
            fail(rc);
        }
        kept.reset(raw);
    }
    sqlite3_reset(kept.get());
    sqlite3_clear_bindings(kept.get());
    return kept.get();
}

void HistoryDb::step_done(sqlite3_stmt* statement)
{
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE)
        fail(rc);
}

HistoryTransaction::HistoryTransaction(HistoryDb& db) : db_(db)
{
    db_.exec("BEGIN IMMEDIATE");
}

HistoryTransaction::~HistoryTransaction()
{
    if (open_)
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void HistoryTransaction::commit()
{
    db_.exec("COMMIT");
    open_ = false;
}

}  // namespace xk83t_host
