#include "history_db.h"

#include "history/history_schema.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Every SQLite database file starts with these 16 bytes.
constexpr char kSqliteMagic[] = "SQLite format 3";
constexpr std::size_t kSqliteMagicBytes = sizeof kSqliteMagic;  // with its NUL

// Why the file's first bytes are not an SQLite header, or empty when they
// are. Read through the connection's own file handle: opening and closing
// the file a second time in this process would drop every POSIX lock SQLite
// holds on it (they belong to the process, not to the descriptor), and with
// them the write-ahead log's protection against other readers and writers.
std::string header_problem(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
        return {};  // nothing to read it with: the next statement will say what is wrong
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) == SQLITE_OK && size == 0)
        return "was emptied while the host ran";
    char header[kSqliteMagicBytes] = {};
    const int rc = file->pMethods->xRead(file, header, static_cast<int>(sizeof header), 0);
    if (rc == SQLITE_IOERR_SHORT_READ || (rc == SQLITE_OK && std::memcmp(header, kSqliteMagic, sizeof header) != 0))
        return "was overwritten while the host ran: no longer an SQLite file";
    if (rc != SQLITE_OK)
        return "cannot be read (" + std::string(sqlite3_errstr(rc)) + ")";
    return {};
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
        struct stat info {};
        if (stat(path_.c_str(), &info) == 0)
            opened_ = {info.st_dev, info.st_ino};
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

std::string HistoryDb::lost_reason() const
{
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0)
        return errno == ENOENT ? "was deleted while the host ran"
                               : std::string("cannot be found (") + std::strerror(errno) + ")";
    if (std::make_pair(info.st_dev, info.st_ino) != opened_)
        return "was replaced by another file while the host ran";
    return header_problem(db_);
}

void HistoryDb::fail(int rc) const
{
    throw_for(rc, db_, path_);
}

void HistoryDb::throw_for(int rc, sqlite3* db, const std::string& path)
{
    throw HistoryError("history " + path + ": " + reason(rc, db));
}

int HistoryDb::delete_batch(const char* sql, std::time_t cutoff, int limit)
{
    sqlite3_stmt* s = statement(sql);
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(cutoff));
    sqlite3_bind_int(s, 2, limit);
    step_done(s);
    return sqlite3_changes(db_);
}

std::string column_text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

void bind_text(sqlite3_stmt* statement, int column, const std::string& text)
{
    sqlite3_bind_text(statement, column, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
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
