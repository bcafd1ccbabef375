#pragma once

// Host side for tests that drive one device from several threads: a console
// capture and a host whose calls only count, both safe to use from any thread.

#include <sdk/console.h>
#include <sdk/host_services.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace xk83t_test {

// The plug-in's console lines from every thread, each whole.
class SharedConsole : public xk83t::ConsoleSink {
public:
    SharedConsole() : previous_(xk83t::set_console_sink(this)) {}
    ~SharedConsole() override { xk83t::set_console_sink(previous_); }
    SharedConsole(const SharedConsole&) = delete;
    SharedConsole& operator=(const SharedConsole&) = delete;

    void line(std::string_view text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
    }

    std::size_t count(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const std::string& l : lines_)
            n += l == line;
        return n;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    xk83t::ConsoleSink* previous_;
};

// Counts what is published; every other host call does nothing.
class PublishCounter : public HostServices {
public:
    PublishCounter() : previous_(set_host_services(this)) {}
    ~PublishCounter() override { set_host_services(previous_); }
    void send_sp(SMDVDevice&, int, const unsigned char*, unsigned int, bool) override { ++published; }

    std::atomic<int> published{0};

private:
    HostServices* previous_;
};

}  // namespace xk83t_test
