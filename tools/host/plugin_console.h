#pragma once

// The plug-in's console lines on the host's terminal, marked as the
// plug-in's (or hidden). A loaded xk83t.so keeps its console seam to itself
// and writes its lines to std::cout, so the host takes over std::cout's
// buffer; its own output goes through a stream of its own, so that with
// --json standard output carries nothing but documents.

#include <functional>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace xk83t_host {

// Takes over std::cout while it lives: every line written there goes to
// target with a prefix, or nowhere when target is null.
class PluginConsole : public std::streambuf {
public:
    PluginConsole(std::streambuf* target, std::string prefix);
    ~PluginConsole() override;
    PluginConsole(const PluginConsole&) = delete;
    PluginConsole& operator=(const PluginConsole&) = delete;

    // Called before each line is shown (to clear a progress line).
    std::function<void()> before_line;

protected:
    int overflow(int ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void emit();
    void add(char ch);

    std::streambuf* target_;
    std::string prefix_;
    std::mutex mutex_;  // settings arrive on another thread than polling, with lines of their own
    std::string line_;
    std::streambuf* saved_;
};

}  // namespace xk83t_host
