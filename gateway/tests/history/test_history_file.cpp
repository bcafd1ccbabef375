// The history file itself: a file the first hosts wrote keeps working,
// records come back byte for byte whatever way they were stored, and a file
// that cannot be the history says why in one line.

#include "history_test_support.h"

#include <history/history_schema.h>
#include <history/history_store.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace xk83t_host;
using namespace xk83t_history_test;

namespace {

std::vector<unsigned char> record_with(int seed)
{
    std::vector<unsigned char> record(2585);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<unsigned char>((i * 7 + (i % 97 == 0 ? seed : 0)) & 0xff);
    return record;
}

// The file as the host wrote it before it had a schema version.
void write_first_version_file(const std::string& path, const std::vector<std::vector<unsigned char>>& records)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS history (id INTEGER PRIMARY KEY, data_id INTEGER NOT NULL,"
                 " saved_at INTEGER NOT NULL, record BLOB NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS history_by_device ON history (data_id, id)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO history (data_id, saved_at, record) VALUES (3, ?, ?)", -1, &s, nullptr);
    for (std::size_t i = 0; i < records.size(); ++i) {
        sqlite3_bind_int64(s, 1, 1700000000 + static_cast<long>(i));
        sqlite3_bind_blob(s, 2, records[i].data(), static_cast<int>(records[i].size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST(HistoryRecords, FirstVersionFileIsMigratedAndKeepsItsRecords)
{
    TempFolder folder;
    const std::string path = folder.file("old.db");
    const std::vector<std::vector<unsigned char>> old{record_with(1), record_with(2)};
    write_first_version_file(path, old);
    {
        HistoryStore history(path);
        EXPECT_EQ(history.latest(3)->record, old[1]);
        history.append(3, record_with(3).data(), 2585, 1700000100);
        history.append(3, record_with(4).data(), 2585, 1700000101);
    }
    EXPECT_EQ(query_text(path, "SELECT version FROM schema_version"), std::to_string(kHistorySchemaVersion));
    EXPECT_EQ(query_text(path, "PRAGMA journal_mode"), "wal");
    HistoryStore reopened(path);
    const auto rows = reopened.rows(3);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].record, old[0]);
    EXPECT_EQ(rows[2].record, record_with(3));
    EXPECT_EQ(rows[3].record, record_with(4));
    EXPECT_EQ(rows[3].saved_at, 1700000101);
}

TEST(HistoryRecords, RecordsStoredAsChangesReadBackWhole)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::vector<std::vector<unsigned char>> saved;
    {
        HistoryStore history(path);
        // Past a whole record's interval, with a record of another length
        // among them, on two devices taking turns.
        for (int i = 0; i < 300; ++i) {
            // A record saved twice over, and one of another length.
            std::vector<unsigned char> record = record_with(i == 11 ? 10 : i);
            if (i == 150)
                record.resize(100);
            saved.push_back(record);
            history.append(1, record.data(), record.size(), 1700000000 + i);
            history.append(2, record_with(-i).data(), 2585, 1700000000 + i);
        }
    }
    HistoryStore history(path);
    const auto rows = history.rows(1);
    ASSERT_EQ(rows.size(), saved.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].record, saved[i]) << "row " << i;
    EXPECT_EQ(history.latest(1)->record, saved.back());
    EXPECT_EQ(history.latest(2)->record, record_with(-299));
    // Far less than the records themselves.
    EXPECT_LT(std::stoll(query_text(path, "SELECT SUM(LENGTH(record)) FROM history")), 600LL * 2585 / 10);
}

// Root writes a file whatever its mode; an immutable file (chattr +i) it
// cannot open for writing either. False where the file system or the
// process's capabilities do not allow the flag.
bool set_immutable(const std::string& path, bool on)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

struct BadFile {
    const char* name;
    void (*make)(const std::string& path);
    const char* says;
};

const BadFile kBadFiles[] = {
    {"NotSqlite",
     [](const std::string& path) { std::ofstream(path) << std::string(5000, 'x'); },
     "not an SQLite file"},
    {"ReadOnly",
     [](const std::string& path) {
         HistoryStore{path};
         chmod(path.c_str(), 0400);
         if (geteuid() == 0)
             set_immutable(path, true);
     },
     "read-only"},
    {"NewerSchema",
     [](const std::string& path) {
         HistoryStore{path};
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
     },
     "schema version 99"},
    {"MissingFolder", [](const std::string&) {}, "cannot be opened"},
    // Unlike a file's mode, this holds for root too.
    {"FolderIsAFile",
     [](const std::string& path) { std::ofstream(path.substr(0, path.rfind('/'))) << "not a folder"; },
     "cannot be opened"},
};

class BadHistoryFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadHistoryFile, GivesOneClearError)
{
    TempFolder folder;
    const std::string name = GetParam().name;
    const std::string path =
        name == "MissingFolder" || name == "FolderIsAFile" ? folder.file("none/h.db") : folder.file("h.db");
    GetParam().make(path);
    // The folder can go only once the file may.
    struct Mutable {
        std::string path;
        ~Mutable() { set_immutable(path, false); }
    } made_mutable{name == "ReadOnly" ? path : ""};
    if (name == "ReadOnly" && geteuid() == 0 && access(path.c_str(), W_OK) == 0)
        GTEST_SKIP() << "root writes read-only files, and this file system cannot make one immutable";
    sqlite3_initialize();
    const sqlite3_int64 held_before = sqlite3_memory_used();
    try {
        HistoryStore history(path);
        FAIL() << "opened";
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(sqlite3_memory_used(), held_before) << "the refused file's connection was not closed";
}

INSTANTIATE_TEST_SUITE_P(Files, BadHistoryFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
