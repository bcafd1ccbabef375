/*
 * A streambuf that gathers characters into lines and writes each complete line to its target with
 * a "<N>" level prefix, the form the systemd journal reads from a stream. stderr_is_journal tells
 * whether standard error is the journal's stream by comparing JOURNAL_STREAM's device:inode pair
 * with standard error's.
 */
#include "log_lines.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace xk83t_host {

LevelLines::LevelLines(std::streambuf* target, LogLevel level)
    : target_(target), prefix_("<" + std::to_string(static_cast<int>(level)) + ">")
{
}

LevelLines::~LevelLines()
{
    // A last line without a line break still goes out rather than being lost.
    if (!line_.empty())
        add('\n');
}

void LevelLines::add(char ch)
{
    if (ch != '\n') {
        line_ += ch;
        return;
    }
    const std::string text = prefix_ + line_ + '\n';
    target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    // Each line is pushed on at once, not held in the target's buffer.
    target_->pubsync();
    line_.clear();
}

int LevelLines::overflow(int ch)
{
    // End of file adds nothing and is reported as success.
    if (ch == traits_type::eof())
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    add(static_cast<char>(ch));
    return ch;
}

std::streamsize LevelLines::xsputn(const char* text, std::streamsize count)
{
    // The lock is held for the whole call, so lines written by two threads at the same time do not
    // interleave within a call.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::streamsize i = 0; i < count; ++i)
        add(text[i]);
    return count;
}

// Nothing to flush: text leaves only as whole lines.
int LevelLines::sync()
{
    return 0;
}

bool stderr_is_journal()
{
    const char* named = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (!named || fstat(STDERR_FILENO, &st) != 0)
        return false;
    unsigned long long device = 0, inode = 0;
    // Both numbers must be decimal, separated by a colon; anything else means standard error is
    // not the journal.
    if (std::sscanf(named, "%llu:%llu", &device, &inode) != 2)
        return false;
    return device == static_cast<unsigned long long>(st.st_dev) && inode == static_cast<unsigned long long>(st.st_ino);
}

}  // namespace xk83t_host
