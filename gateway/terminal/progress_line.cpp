#include "progress_line.h"

#include <string>

namespace xk83t_host {

namespace {

constexpr auto kShowAfter = std::chrono::milliseconds(400);
constexpr auto kPlainLineEvery = std::chrono::seconds(2);

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

void ProgressLine::start(int cycle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cycle_ = cycle;
    started_ = Clock::now();
    // A log gets its first line as soon as a terminal would.
    last_line_ = started_ - kPlainLineEvery;
    shown_ = false;
}

void ProgressLine::update(int block, int of)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (now - started_ < kShowAfter)
        return;
    // Without a terminal the lines stand alone in a log, so each names its cycle.
    std::string text = "  cycle " + std::to_string(cycle_) + ": block " + std::to_string(block);
    if (of >= block)
        text += " of " + std::to_string(of);
    if (terminal_) {
        out_ << '\r' << text << "   " << std::flush;
        shown_ = true;
    } else if (now - last_line_ >= kPlainLineEvery) {
        out_ << text << std::endl;
        last_line_ = now;
    }
}

void ProgressLine::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_)
        out_ << "\r\033[K" << std::flush;
    shown_ = false;
}

}  // namespace xk83t_host
