#include "prefixed_lines.h"

namespace xk83t_host {

PrefixedLines::PrefixedLines(std::streambuf* target, std::string prefix)
    : target_(target), prefix_(std::move(prefix))
{
}

PrefixedLines::~PrefixedLines()
{
    if (!line_.empty())
        emit();
}

void PrefixedLines::emit()
{
    if (target_) {
        if (before_line)
            before_line();
        const std::string text = prefix_ + line_ + '\n';
        target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
        target_->pubsync();
    }
    line_.clear();
}

void PrefixedLines::add(char ch)
{
    if (ch == '\n')
        emit();
    else
        line_ += ch;
}

int PrefixedLines::overflow(int ch)
{
    if (ch == traits_type::eof())
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    add(static_cast<char>(ch));
    return ch;
}

std::streamsize PrefixedLines::xsputn(const char* text, std::streamsize count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::streamsize i = 0; i < count; ++i)
        add(text[i]);
    return count;
}

int PrefixedLines::sync()
{
    return 0;
}

}  // namespace xk83t_host
