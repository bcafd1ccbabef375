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

#include <charconv>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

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
// This thread's line buffer, emptied; its text goes to the sink with
// hand_line. The buffer keeps its capacity, so a steady stream of lines
// allocates nothing.
std::string& begin_line();
// A stream over the same buffer, for parts with no text of their own below.
std::ostream& line_stream();
void hand_line(ConsoleSink& sink);

template <typename T>
constexpr bool is_character = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                              std::is_same_v<T, unsigned char>;

// A part's text exactly as a default-formatted std::ostream writes it:
// texts as they are, characters as characters, integers in decimal, reals
// as "%g" with six significant digits (what operator<< gives), anything
// else through the stream itself.
template <typename Part>
void append_part(std::string& line, const Part& part)
{
    if constexpr (std::is_convertible_v<const Part&, std::string_view>) {
        line.append(std::string_view(part));
    } else if constexpr (is_character<Part>) {
        line.push_back(static_cast<char>(part));
    } else if constexpr (std::is_integral_v<Part> && !std::is_same_v<Part, bool>) {
        char text[24];
        line.append(text, std::to_chars(text, text + sizeof text, part).ptr);
    } else if constexpr (std::is_floating_point_v<Part>) {
        char text[32];
        const auto end =
            std::to_chars(text, text + sizeof text, static_cast<double>(part), std::chars_format::general, 6).ptr;
        line.append(text, end);
    } else {
        line_stream() << part;
    }
}
}  // namespace detail

// Writes one line made of the parts, each as operator<< writes it.
template <typename... Parts>
void console_line(const Parts&... parts)
{
    if (ConsoleSink* sink = console_sink()) {
        std::string& line = detail::begin_line();
        (detail::append_part(line, parts), ...);
        detail::hand_line(*sink);
        return;
    }
    (std::cout << ... << parts) << std::endl;
}

}  // namespace xk83t
