/*
 * Collects each console line in the calling thread's own buffer and hands the finished text to a
 * sink shared by all threads. begin_line empties the buffer, parts are appended directly or
 * through line_stream, and hand_line passes the text on.
 */
#include "console.h"

#include <atomic>
#include <streambuf>
#include <string>

namespace xk83t {
namespace {

// Null while no sink is installed, in which case console_line writes to std::cout.
std::atomic<ConsoleSink*> installed{nullptr};

class LineBuffer : public std::streambuf {
public:
    void clear() { text_.clear(); }
    std::string& text() { return text_; }

protected:
    int overflow(int ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof()))
            text_.push_back(traits_type::to_char_type(ch));
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    std::string text_;
};

struct LineStream {
    LineBuffer buffer;
    std::ostream out{&buffer};
};

LineStream& this_thread_line()
{
    thread_local LineStream line;
    return line;
}

}  // namespace

ConsoleSink* set_console_sink(ConsoleSink* sink)
{
    return installed.exchange(sink);
}

ConsoleSink* console_sink()
{
    return installed.load(std::memory_order_acquire);
}

namespace detail {

std::string& begin_line()
{
    LineStream& line = this_thread_line();
    line.buffer.clear();
    // Clears any error state left by an earlier line, since a stream with failbit set drops every
    // later insertion and this line's stream parts would vanish.
    line.out.clear();
    return line.buffer.text();
}

std::ostream& line_stream()
{
    return this_thread_line().out;
}

void hand_line(ConsoleSink& sink)
{
    sink.line(this_thread_line().buffer.text());
}

}  // namespace detail
}  // namespace xk83t
