#pragma once

// Where a command's output goes: the view (or, with --json, the documents)
// on standard output, notes beside it or on standard error, the plug-in's
// console lines marked, progress on standard error. As log lines (for
// journald) every line goes to standard error with its level, the plug-in's
// console lines at debug, and there is no view and no progress.

#include "terminal/log_lines.h"
#include "terminal/plugin_console.h"
#include "terminal/progress_line.h"

#include <array>
#include <iostream>
#include <memory>
#include <ostream>

namespace xk83t_host {

class Terminal {
public:
    Terminal(bool json, bool show_plugin_console, bool log_lines = false);

    std::ostream& out() { return out_; }
    std::ostream& notes() { return log_lines_ ? log(LogLevel::info) : json_ ? std::cerr : out_; }
    // A line of this level: marked as such in log lines, a note otherwise.
    std::ostream& log(LogLevel level);
    ProgressLine& progress() { return progress_; }
    bool json() const { return json_; }
    bool log_lines() const { return log_lines_; }

    struct Level {
        std::unique_ptr<LevelLines> lines;
        std::unique_ptr<std::ostream> stream;
    };

private:

    bool json_;
    bool log_lines_;
    std::ostream out_;  // on standard output's own buffer, taken before the plug-in console
    std::array<Level, 5> levels_;
    ProgressLine progress_;
    PluginConsole console_;
};

}  // namespace xk83t_host
