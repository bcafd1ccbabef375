#pragma once

// Text that came from outside (a request, a device, a rule file, a person
// typing): whether it may be kept as a name or a note, and how a terminal
// shows it so that nothing in it acts on the terminal.

#include <string>

namespace xk83t_host {

// Why text may not be kept as a name or a note, in words; empty when it may.
// Refused: bytes that are not UTF-8, and every control character (C0 with
// tab and newline, DEL, C1) and bidirectional override, which would change
// how a terminal or a log shows what follows.
std::string free_text_fault(const std::string& text);

// text with what a terminal could act on written out: control characters
// and bidirectional overrides as \u{XXXX}, bytes that are not UTF-8 as \xNN.
// Everything else, CJK included, passes as it is.
std::string terminal_text(const std::string& text);

}  // namespace xk83t_host
