#pragma once

// The plug-in's console lines handed to a function while this lives,
// through the console seam; the sink installed before comes back after.
// Only for code that links the plug-in's objects: a loaded xk83t.so keeps
// its seam to itself and writes to std::cout.

#include <sdk/console.h>

#include <functional>
#include <string_view>
#include <utility>

namespace xk83t_toolkit {

class ConsoleLines : public xk83t::ConsoleSink {
public:
    using Handler = std::function<void(std::string_view line)>;

    explicit ConsoleLines(Handler handler) : handler_(std::move(handler)), previous_(xk83t::set_console_sink(this)) {}
    ~ConsoleLines() override { xk83t::set_console_sink(previous_); }
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    void line(std::string_view text) override { handler_(text); }

private:
    Handler handler_;
    xk83t::ConsoleSink* previous_;
};

}  // namespace xk83t_toolkit
