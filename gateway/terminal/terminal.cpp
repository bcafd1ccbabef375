/*
 * Builds the streams a command writes through. Notes go to standard output, or to standard error
 * with json. Five level streams on standard error exist only when log lines are on. The progress
 * line goes to standard error. The plug-in console's target follows the same choices. Writes from
 * show() and from the console and notes streams clear the progress line first, so progress text
 * never stays half under a line.
 */
#include "terminal.h"

#include <unistd.h>

namespace xk83t_host {

namespace {

constexpr LogLevel kLevels[] = {LogLevel::error, LogLevel::warning, LogLevel::notice, LogLevel::info,
                                LogLevel::debug};

std::size_t index_of(LogLevel level)
{
    // Levels start at error (3), so error maps to slot 0 and debug (7) to slot 4.
    return static_cast<std::size_t>(level) - static_cast<std::size_t>(LogLevel::error);
}

std::array<Terminal::Level, 5> make_levels(bool log_lines)
{
    std::array<Terminal::Level, 5> levels;
    // Without log lines the five slots stay empty, and log() never reads them because it returns
    // notes() instead.
    if (!log_lines)
        return levels;
    for (LogLevel level : kLevels) {
        auto& l = levels[index_of(level)];
        l.lines = std::make_unique<LevelLines>(std::cerr.rdbuf(), level);
        l.stream = std::make_unique<std::ostream>(l.lines.get());
    }
    return levels;
}

Terminal::Level lines_to(std::streambuf* target)
{
    Terminal::Level level;
    level.lines = std::make_unique<PrefixedLines>(target, "");
    level.stream = std::make_unique<std::ostream>(level.lines.get());
    return level;
}

}  // namespace

Terminal::Terminal(bool json, bool show_plugin_console, bool log_lines)
    : json_(json),
      log_lines_(log_lines),
      out_(std::cout.rdbuf()),
      notes_(lines_to(json ? std::cerr.rdbuf() : std::cout.rdbuf())),
      levels_(make_levels(log_lines)),
      progress_(std::cerr, isatty(STDERR_FILENO) != 0 && !log_lines),
      console_(!show_plugin_console ? nullptr
               : log_lines          ? levels_[index_of(LogLevel::debug)].stream->rdbuf()
               : json               ? std::cerr.rdbuf()
                                    : out_.rdbuf(),
               log_lines ? "xk83t| " : "  xk83t| ")
{
    // A line of the plug-in's takes the place of the progress line.
    console_.before_line = [this] { progress_.clear(); };
    // Notes share the hook, so a note also takes the place of the progress line.
    notes_.lines->before_line = console_.before_line;
}

void Terminal::show(const std::string& text, bool to_errors)
{
    std::streambuf* target = to_errors ? std::cerr.rdbuf() : out_.rdbuf();
    std::lock_guard<std::mutex> lock(output_mutex());
    progress_.clear();
    target->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    target->pubsync();
}

std::ostream& Terminal::log(LogLevel level)
{
    if (!log_lines_)
        return notes();
    return *levels_[index_of(level)].stream;
}

}  // namespace xk83t_host
