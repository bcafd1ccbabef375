#pragma once

// The history file's connection: opened in write-ahead-log mode with
// synchronous=NORMAL, brought to the current schema, with its prepared
// statements kept for the life of the connection.

#include <map>
#include <memory>
#include <stdexcept>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace xk83t_host {

// A failure of the history file, worded for the user.
class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HistoryDb {
public:
    // Opens or creates the file and migrates it forward. Throws HistoryError:
    // not an SQLite file, read-only, full disk, or a newer schema.
    explicit HistoryDb(const std::string& path);
    ~HistoryDb();
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;

    // The statement for this text, prepared once and reset for reuse.
    sqlite3_stmt* statement(const char* sql);
    void exec(const char* sql);
    // Steps a statement that returns no rows; throws on failure.
    void step_done(sqlite3_stmt* statement);
    // One retention batch: sql deletes at most ?2 rows older than ?1.
    // Returns the rows deleted.
    int delete_batch(const char* sql, std::time_t cutoff, int limit);
    // Throws the HistoryError for SQLite's result code rc.
    [[noreturn]] void fail(int rc) const;
    [[noreturn]] static void throw_for(int rc, sqlite3* db, const std::string& path);

    // Why the file at path() is no longer the one this connection opened
    // (deleted, replaced by another, emptied or overwritten), or empty
    // while it is. SQLite goes on writing into a file deleted or replaced
    // under it without a word, so a writer asks after each commit.
    std::string lost_reason() const;

    sqlite3* handle() { return db_; }
    const std::string& path() const { return path_; }

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const;
    };

    std::string path_;
    sqlite3* db_ = nullptr;
    std::pair<dev_t, ino_t> opened_{};  // the file's device and inode once opened
    std::map<const char*, std::unique_ptr<sqlite3_stmt, Finalize>> statements_;
};

// A text column, "" for NULL; a text bound by copy.
std::string column_text(sqlite3_stmt* statement, int column);
void bind_text(sqlite3_stmt* statement, int column, const std::string& text);

// One write transaction; rolled back unless committed.
class HistoryTransaction {
public:
    explicit HistoryTransaction(HistoryDb& db);
    ~HistoryTransaction();
    HistoryTransaction(const HistoryTransaction&) = delete;
    HistoryTransaction& operator=(const HistoryTransaction&) = delete;
    void commit();

private:
    HistoryDb& db_;
    bool open_ = true;
};

}  // namespace xk83t_host
