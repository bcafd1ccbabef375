#pragma once

// One line's polling thread: its devices polled in turn, one exchange at a
// time, each line cycle paced by the interval from its own start; each
// device's cycle handed to the writer as it completes. The thread alone
// polls, adds, removes and retables its line's devices (between cycles),
// and reads each device's document, so that a device is never asked
// anything while its own cycle runs. A device that stopped answering is
// set aside (poll/offline_retry.h). Register writes for the line's
// devices (PolledLine::writes) are carried out between exchanges: between
// cycles, while the line waits for its next one, or in the middle of a
// device's cycle, which the write abandons; that device is then polled
// again at once, from its first block.

#include "poll/cycle_writer.h"
#include "poll/line_changes.h"
#include "poll/poll_loop.h"
#include "poll/wakeup.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xk83t_host {

class LinePoller {
public:
    // show_progress: the terminal's progress line is this line's. first:
    // changes applied before the first cycle (a new line's devices).
    // The thread waits on wakeup, and rings it as it ends.
    LinePoller(HostSession& session, Terminal& terminal, CycleWriter& writer, const LoopOptions& options,
               const std::atomic<bool>& stop, Wakeup& wakeup, std::string endpoint, bool show_progress,
               LineChanges first = {});
    // Waits for the thread: after a stop, at most the stop grace and one
    // exchange.
    ~LinePoller();
    LinePoller(const LinePoller&) = delete;
    LinePoller& operator=(const LinePoller&) = delete;

    // Changes for this line's devices, applied before its next cycle.
    // False when the thread has ended (or is ending) and takes no more.
    bool post(LineChanges changes);
    // The thread has ended: its cycles are done, or it has no devices.
    bool finished() const { return finished_.load(); }
    // When the thread last showed progress; while it waits for its next
    // cycle, the end of that wait.
    std::chrono::steady_clock::time_point heartbeat() const;
    const std::string& endpoint() const { return endpoint_; }

private:
    void run();
    void poll_until_done();
    // True when the line has devices to poll.
    bool apply_changes();
    void poll_device(HostedDevice& device, PolledLine& line, unsigned long line_cycle,
                     std::chrono::milliseconds line_period, const GiveUpFn& give_up);
    // Carries out the writes waiting for the line, or for one device of it.
    void serve_writes(PolledLine& line);
    void serve_writes(PolledLine& line, HostedDevice& device);
    void beat();
    // Waits until `until`, serving the line's writes as they come; false
    // when a stop cut it short. Changes posted meanwhile end the wait too
    // (true), so that what a reload starts is polled at once, not an
    // interval later.
    bool wait_until(std::chrono::steady_clock::time_point until);

    HostSession& session_;
    Terminal& terminal_;
    CycleWriter& writer_;
    const LoopOptions& options_;
    const std::atomic<bool>& stop_;
    Wakeup& wakeup_;
    const std::string endpoint_;
    const bool show_progress_;
    std::vector<char> document_buffer_;  // this line's 801 answers
    std::mutex inbox_mutex_;             // guards inbox_ and closed_
    std::vector<LineChanges> inbox_;
    bool closed_ = false;
    std::atomic<bool> posted_{false};  // post() gave changes the wait has not seen
    std::atomic<bool> finished_{false};
    std::atomic<std::chrono::steady_clock::rep> heartbeat_;
    std::thread thread_;
};

}  // namespace xk83t_host
