#pragma once

// Lines for a log collector rather than a person: each line starts with
// its syslog level as "<N>", which journald reads as the entry's priority
// and strips. Written from more than one thread (the reload thread, the
// plug-in's console), so a line is put together whole before it leaves.

#include "terminal/prefixed_lines.h"

namespace xk83t_host {

enum class LogLevel { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };

// Prefixes every line written through it with its level and hands it to
// target in one piece.
class LevelLines : public PrefixedLines {
public:
    LevelLines(std::streambuf* target, LogLevel level);
};

// True when standard error is connected to the journal: systemd names that
// stream in JOURNAL_STREAM (device and inode), which a redirect from a
// shell does not change, so the check is on the descriptor itself.
bool stderr_is_journal();

}  // namespace xk83t_host
