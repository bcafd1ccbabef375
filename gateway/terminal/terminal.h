#pragma once

// Where a command's output goes: the view (or, with --json, the documents)
// on standard output, notes beside it or on standard error, the plug-in's
// console lines marked, progress on standard error. As log lines (for
// journald) every line goes to standard error with its level, the plug-in's
// console lines at debug, and there is no view and no progress.
//
// Several threads write here at once (each line's polling thread, the
// history writer, MQTT, the reload thread): every stream handed out keeps
// each thread's lines apart and writes them whole (prefixed_lines.h), and
// show() writes a block, a device's whole table, in one piece.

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

    // Standard output itself, for one thread's use (the history writer's,
    // which shows the cycles); others write through notes(), log() or show().
    std::ostream& out() { return out_; }
    std::ostream& notes() { return log_lines_ ? log(LogLevel::info) : *notes_.stream; }
    // Writes text to standard output (to standard error with to_errors) in
    // one piece.
    void show(const std::string& text, bool to_errors = false);
    // A line of this level: marked as such in log lines, a note otherwise.
    std::ostream& log(LogLevel level);
    ProgressLine& progress() { return progress_; }
    bool json() const { return json_; }
    bool log_lines() const { return log_lines_; }

    struct Level {
        std::unique_ptr<PrefixedLines> lines;
        std::unique_ptr<std::ostream> stream;
    };

private:

    bool json_;
    bool log_lines_;
    std::ostream out_;  // on standard output's own buffer, taken before the plug-in console
    Level notes_;       // beside the view: on standard output, on standard error with --json
    std::array<Level, 5> levels_;
    ProgressLine progress_;
    PluginConsole console_;
};

}  // namespace xk83t_host
