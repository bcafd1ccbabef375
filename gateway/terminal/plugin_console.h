#pragma once

// The plug-in's console lines on the host's terminal, marked as the
// plug-in's (or hidden). A loaded xk83t.so keeps its console seam to itself
// and writes its lines to std::cout, so the host takes over std::cout's
// buffer; its own output goes through a stream of its own, so that with
// --json standard output carries nothing but documents.

#include "terminal/prefixed_lines.h"

#include <ostream>
#include <streambuf>
#include <string>

namespace xk83t_host {

// Takes over std::cout while it lives: every line written there goes to
// target with a prefix, or nowhere when target is null.
class PluginConsole : public PrefixedLines {
public:
    PluginConsole(std::streambuf* target, std::string prefix);
    ~PluginConsole() override;

private:
    std::streambuf* saved_;
};

}  // namespace xk83t_host
