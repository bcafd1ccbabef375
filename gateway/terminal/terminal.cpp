#include "terminal.h"

#include <thread>
#include <unistd.h>

namespace xk83t_host {

namespace {

constexpr LogLevel kLevels[] = {LogLevel::error, LogLevel::warning, LogLevel::notice, LogLevel::info,
                                LogLevel::debug};

std::size_t index_of(LogLevel level)
{
    return static_cast<std::size_t>(level) - static_cast<std::size_t>(LogLevel::error);
}

std::array<Terminal::Level, 5> make_levels(bool log_lines)
{
    std::array<Terminal::Level, 5> levels;
    if (!log_lines)
        return levels;
    for (LogLevel level : kLevels) {
        auto& l = levels[index_of(level)];
        l.lines = std::make_unique<LevelLines>(std::cerr.rdbuf(), level);
        l.stream = std::make_unique<std::ostream>(l.lines.get());
    }
    return levels;
}

}  // namespace

Terminal::Terminal(bool json, bool show_plugin_console, bool log_lines)
    : json_(json),
      log_lines_(log_lines),
      out_(std::cout.rdbuf()),
      levels_(make_levels(log_lines)),
      progress_(std::cerr, isatty(STDERR_FILENO) != 0 && !log_lines),
      console_(!show_plugin_console ? nullptr
               : log_lines          ? levels_[index_of(LogLevel::debug)].stream->rdbuf()
               : json               ? std::cerr.rdbuf()
                                    : out_.rdbuf(),
               log_lines ? "xk83t| " : "  xk83t| ")
{
    // The progress line belongs to the polling thread; settings read on a
    // reload thread print their lines without touching it.
    console_.before_line = [this, polling = std::this_thread::get_id()] {
        if (std::this_thread::get_id() == polling)
            progress_.clear();
    };
}

std::ostream& Terminal::log(LogLevel level)
{
    if (!log_lines_)
        return notes();
    return *levels_[index_of(level)].stream;
}

}  // namespace xk83t_host
