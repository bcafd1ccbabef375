#pragma once

// Temporary folders for history files, and a direct look into them.

#include <sqlite3.h>

#include <string>

namespace xk83t_history_test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs sql on the file with a connection of its own; the first column of
// the first row as text ("" when none).
std::string query_text(const std::string& path, const std::string& sql);
long long file_bytes(const std::string& path);

}  // namespace xk83t_history_test
