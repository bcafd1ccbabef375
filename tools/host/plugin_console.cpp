/*
 * Takes over std::cout's buffer for its lifetime, gathering characters into lines and writing each
 * complete line with the prefix to the target, or dropping it when the target is null. The
 * destructor writes out a partial line and gives std::cout back its previous buffer.
 */
#include "plugin_console.h"

#include <iostream>

namespace xk83t_host {

// saved_ is declared last, so std::cout switches to this buffer only after the other members
// exist.
PluginConsole::PluginConsole(std::streambuf* target, std::string prefix)
    : target_(target), prefix_(std::move(prefix)), saved_(std::cout.rdbuf(this))
{
}

PluginConsole::~PluginConsole()
{
    if (!line_.empty())
        emit();
    // A partial line is written out first, then std::cout gets its old buffer back, so it never
    // points at a destroyed buffer.
    std::cout.rdbuf(saved_);
}

void PluginConsole::emit()
{
    if (target_) {
        // The hook runs only for a line that is actually shown.
        if (before_line)
            before_line();
        const std::string text = prefix_ + line_ + '\n';
        target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
        target_->pubsync();
    }
    // The line is cleared even when dropped, so hidden lines do not pile up.
    line_.clear();
}

void PluginConsole::add(char ch)
{
    if (ch == '\n')
        emit();
    else
        line_ += ch;
}

int PluginConsole::overflow(int ch)
{
    // End of file adds nothing and is reported as success.
    if (ch == traits_type::eof())
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    add(static_cast<char>(ch));
    return ch;
}

std::streamsize PluginConsole::xsputn(const char* text, std::streamsize count)
{
    // The lock covers the whole call, so lines written by the settings thread and the polling
    // thread do not mix within a call.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::streamsize i = 0; i < count; ++i)
        add(text[i]);
    return count;
}

int PluginConsole::sync()
{
    return 0;
}

}  // namespace xk83t_host
