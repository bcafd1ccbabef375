// A sink gets every console line exactly as std::cout would have shown it:
// the sink path formats parts itself, so each kind of part is compared with
// a default-formatted stream.

#include <sdk/console.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Records each line the sink receives, in order, so the whole sequence can be compared with the
// streamed expectations at the end.
struct Lines : xk83t::ConsoleSink {
    std::vector<std::string> got;
    void line(std::string_view text) override { got.emplace_back(text); }
};

// Builds the expected text by folding every part into one default-formatted ostringstream, so
// floats keep six significant digits, bools print as 1 or 0 and char types print as characters.
template <typename... Parts>
std::string streamed(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// A type only operator<< knows how to print, so the sink path must fall back to the stream for it.
struct Tag {};
std::ostream& operator<<(std::ostream& out, Tag) { return out << "<tag>"; }

}  // namespace

TEST(ConsoleSeam, ASinkGetsEachLineAsTheStreamWouldShowIt)
{
    Lines lines;
    // The previous sink is kept and put back before the check, so later tests see the console as
    // it was.
    xk83t::ConsoleSink* previous = xk83t::set_console_sink(&lines);
    std::vector<std::string> expected;
    const auto both = [&](const auto&... parts) {
        xk83t::console_line(parts...);
        expected.push_back(streamed(parts...));
    };
    const std::string text = "正常";
    both("rvSize is ", std::size_t{0});
    // The minimum int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
    // an int.
    both("InitSetting ", std::uint32_t{4294967295u}, " b_mode_:", -2147483647 - 1);
    both("dataName:", std::string_view("A01电压"), " level:", 3, " vs ", 53.5f);
    for (float value : {0.0f, -0.0f, 1e-5f, 0.1f, 123456.7f, 1234567.0f, 3.4e38f,
                        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        both("v ", value, ' ', static_cast<double>(value) / 3.0);
    both('x', static_cast<unsigned char>('y'), static_cast<signed char>('z'), true, false, text, Tag{});
    both(std::numeric_limits<long long>::min(), ' ', std::numeric_limits<unsigned long long>::max());
    xk83t::set_console_sink(previous);
    EXPECT_EQ(lines.got, expected);
}
