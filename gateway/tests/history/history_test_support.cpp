/*
 * Test helpers for history files: TempFolder makes a private folder under /tmp and, on
 * destruction, empties and removes it; query_text opens a connection of its own to read one value;
 * file_bytes gives a file's size. Tests name their files with file() and measure a database
 * together with its -wal file.
 */
#include "history_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace xk83t_history_test {

TempFolder::TempFolder()
{
    // mkdtemp fills in the six X's in place, so the pattern must be a writable array; on failure
    // it throws rather than leaving an empty path.
    char pattern[] = "/tmp/xk83t-history-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    if (DIR* d = opendir(path_.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                // Each entry is made writable before it is unlinked, and the folder before rmdir.
                // Only one level is emptied, so a subfolder would make rmdir fail and the folder
                // would stay.
                chmod(file(e->d_name).c_str(), 0600);
                unlink(file(e->d_name).c_str());
            }
        closedir(d);
    }
    chmod(path_.c_str(), 0700);
    rmdir(path_.c_str());
}

std::string query_text(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
        sqlite3_column_text(s, 0))
        text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return text;
}

long long file_bytes(const std::string& path)
{
    struct stat st {};
    // A missing file counts as 0 bytes, so adding the -wal file's size works whether or not the
    // log exists.
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace xk83t_history_test
