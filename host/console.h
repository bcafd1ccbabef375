#pragma once

// Where the plug-in's console lines go. By default each is written to
// std::cout and ended with std::endl, one flushed line at a time, as the host
// expects of a device plug-in.
//
// The lines are an interface: integrators grep them and the scenario traces
// compare them byte for byte. Never reword, split or merge one.
//
// Code that links the plug-in's objects (tests, the scenario runner, fuzz
// targets, benchmarks) installs a sink here instead of taking over
// std::cout's buffer. A process that loads xk83t.so cannot reach the seam
// (it is not exported), so there the lines arrive on std::cout.

#include <iostream>
#include <ostream>
#include <string_view>

namespace xk83t {

class ConsoleSink {
public:
    virtual ~ConsoleSink() = default;
    // One whole line, without its end of line. Called on whichever thread
    // wrote the line.
    virtual void line(std::string_view text) = 0;
};

// nullptr restores std::cout. Returns the previous sink.
ConsoleSink* set_console_sink(ConsoleSink* sink);
ConsoleSink* console_sink();

namespace detail {
// A stream over this thread's line buffer, emptied; its text goes to the
// sink with hand_line. The buffer keeps its capacity, so a steady stream of
// lines allocates nothing.
std::ostream& begin_line();
void hand_line(ConsoleSink& sink);
}  // namespace detail

// Writes one line made of the parts, each as operator<< writes it.
template <typename... Parts>
void console_line(const Parts&... parts)
{
    if (ConsoleSink* sink = console_sink()) {
        std::ostream& out = detail::begin_line();
        (out << ... << parts);
        detail::hand_line(*sink);
        return;
    }
    (std::cout << ... << parts) << std::endl;
}

}  // namespace xk83t
