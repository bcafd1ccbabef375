#pragma once

// A stream buffer that hands each line written through it to target whole,
// with a prefix: lines come from more than one thread (each line's polling
// thread, the history writer, MQTT, the reload thread, the plug-in's
// console), and must not interleave within a line. Each thread's partial
// line is kept apart until its end, and whole lines leave under the one
// output lock that every writer to the terminal takes.

#include <functional>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

namespace xk83t_host {

// Held while anything is written to standard output or standard error in
// pieces that belong together (a line, a device's table).
std::mutex& output_mutex();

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
    void add(std::string& line, char ch);
    void emit(std::string& line);

    std::streambuf* target_;
    std::string prefix_;
    bool chained_;  // target_ is a PrefixedLines too
    std::mutex mutex_;  // guards lines_
    std::map<std::thread::id, std::string> lines_;  // each thread's line so far
};

}  // namespace xk83t_host
