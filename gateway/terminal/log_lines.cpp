/*
 * Builds the buffer that prefixes each line with its level, and decides whether standard error is
 * the journal by comparing the device:inode pair in JOURNAL_STREAM with fstat of descriptor 2.
 */
#include "log_lines.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace xk83t_host {

// The prefix is the level's number, so warning gives "<4>".
LevelLines::LevelLines(std::streambuf* target, LogLevel level)
    : PrefixedLines(target, "<" + std::to_string(static_cast<int>(level)) + ">")
{
}

bool stderr_is_journal()
{
    const char* named = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (!named || fstat(STDERR_FILENO, &st) != 0)
        return false;
    unsigned long long device = 0, inode = 0;
    // Both numbers must parse; a value not in that form counts as not the journal.
    if (std::sscanf(named, "%llu:%llu", &device, &inode) != 2)
        return false;
    return device == static_cast<unsigned long long>(st.st_dev) && inode == static_cast<unsigned long long>(st.st_ino);
}

}  // namespace xk83t_host
