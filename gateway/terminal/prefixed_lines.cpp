/*
 * Gathers characters per writing thread under mutex_. On each newline it hands the prefix, the
 * line and the newline to target in one sputn, taking the shared output lock unless the target is
 * itself a PrefixedLines.
 */
#include "prefixed_lines.h"

namespace xk83t_host {

std::mutex& output_mutex()
{
    // A function-local static, so every caller shares one lock, and that lock exists before its
    // first use.
    static std::mutex mutex;
    return mutex;
}

PrefixedLines::PrefixedLines(std::streambuf* target, std::string prefix)
    : target_(target), prefix_(std::move(prefix)), chained_(dynamic_cast<PrefixedLines*>(target) != nullptr)
{
}

PrefixedLines::~PrefixedLines()
{
    for (auto& [thread, line] : lines_)
        if (!line.empty())
            emit(line);
}

// Called with mutex_ held.
void PrefixedLines::emit(std::string& line)
{
    if (target_) {
        const std::string text = prefix_ + line + '\n';
        // Lines into another such buffer (the plug-in's console into the
        // debug log lines) leave under its lock.
        std::unique_lock<std::mutex> lock(output_mutex(), std::defer_lock);
        // Skipped when chained, because the target's own emit takes the output lock and std::mutex
        // is not recursive; locking here as well would deadlock.
        if (!chained_)
            lock.lock();
        if (before_line)
            before_line();
        target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
        target_->pubsync();
    }
    line.clear();
}

void PrefixedLines::add(std::string& line, char ch)
{
    if (ch == '\n')
        emit(line);
    else
        line += ch;
}

int PrefixedLines::overflow(int ch)
{
    // EOF only asks for a flush, so it succeeds with nothing added.
    if (ch == traits_type::eof())
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    add(lines_[std::this_thread::get_id()], static_cast<char>(ch));
    return ch;
}

std::streamsize PrefixedLines::xsputn(const char* text, std::streamsize count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& line = lines_[std::this_thread::get_id()];
    for (std::streamsize i = 0; i < count; ++i)
        add(line, text[i]);
    return count;
}

int PrefixedLines::sync()
{
    return 0;
}

}  // namespace xk83t_host
