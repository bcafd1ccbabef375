#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace xk83t_host {

std::atomic<bool> stop_requested{false};
std::atomic<bool> reload_requested{false};

namespace {

// The handlers' end of the pipe; the relay thread reads the other.
int signal_pipe_in = -1;

void wake_from_handler()
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake that has not been rung yet.
    [[maybe_unused]] const ssize_t written = write(signal_pipe_in, &byte, 1);
    errno = saved;
}

void on_stop(int)
{
    stop_requested.store(true);
    wake_from_handler();
}

void on_reload(int)
{
    reload_requested.store(true);
    wake_from_handler();
}

void relay(int pipe_out)
{
    char bytes[64];
    for (;;) {
        const ssize_t got = read(pipe_out, bytes, sizeof bytes);
        if (got > 0)
            signal_wakeup().ring();
        else if (got == 0 || errno != EINTR)
            return;
    }
}

// Once, before the first handler is installed.
void start_relay()
{
    static std::once_flag started;
    std::call_once(started, [] {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the signals' pipe: " + std::string(std::strerror(errno)));
        // A handler must never block on it.
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        signal_pipe_in = ends[1];
        // Blocked in read() for the life of the process, which ends it.
        std::thread(relay, ends[0]).detach();
    });
}

}  // namespace

Wakeup& signal_wakeup()
{
    // Never destroyed: the relay thread may ring it while the process exits.
    static Wakeup* const wakeup = new Wakeup;
    return *wakeup;
}

void install_reload_handler()
{
    start_relay();
    std::signal(SIGHUP, on_reload);
}

void install_stop_handlers()
{
    start_relay();
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace xk83t_host
