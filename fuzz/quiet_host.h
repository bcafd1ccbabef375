#pragma once

// A host that accepts every call and a console that keeps no line, so a
// fuzz run spends its time in the plug-in.

#include <sdk/console.h>
#include <sdk/host_services.h>

#include <string_view>

namespace xk83t_fuzz {

class DiscardedConsole : public xk83t::ConsoleSink {
public:
    void line(std::string_view) override {}
};

inline void quiet_process()
{
    static DiscardedConsole console;
    static HostServices host;
    xk83t::set_console_sink(&console);
    set_host_services(&host);
}

}  // namespace xk83t_fuzz
