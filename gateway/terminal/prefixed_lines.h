#pragma once

// A stream buffer that hands each line written through it to target whole,
// with a prefix: lines come from more than one thread (the reload thread,
// the plug-in's console), and must not interleave within a line.

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

namespace xk83t_host {

class PrefixedLines : public std::streambuf {
public:
    // A null target swallows the lines.
    PrefixedLines(std::streambuf* target, std::string prefix);
    ~PrefixedLines() override;  // a last line without its end is still handed on
    PrefixedLines(const PrefixedLines&) = delete;
    PrefixedLines& operator=(const PrefixedLines&) = delete;

    // Called before each line is handed on (to clear a progress line).
    std::function<void()> before_line;

protected:
    int overflow(int ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void add(char ch);
    void emit();

    std::streambuf* target_;
    std::string prefix_;
    std::mutex mutex_;
    std::string line_;
};

}  // namespace xk83t_host
