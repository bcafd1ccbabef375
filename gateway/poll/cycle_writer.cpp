/*
 * Runs the single writer thread that batches the device cycles handed in. hand_in queues a cycle
 * under the mutex and waits while the queue is full. run takes up to kMaxBatch cycles after a
 * short gathering wait, commits them, then shows them and calls the watchers in the order they
 * came in. The handed-in and done counts let wait_until_done wait for everything queued before the
 * call. The destructor sets closing_, and run then drains the queue before it returns.
 */
#include "cycle_writer.h"

#include "poll/cycle_display.h"

#include <csignal>
#include <cstdlib>

namespace xk83t_host {

namespace {

long kill_after_commit()
{
    const char* text = std::getenv(kKillAfterCommitVariable);
    // Unset gives 0, which turns the kill off; atol also gives 0 for text that is not a number.
    return text ? std::atol(text) : 0;
}

}  // namespace

CycleWriter::CycleWriter(HostSession& session, Terminal& terminal, const LoopOptions& options,
                         std::chrono::milliseconds gather_for)
    : session_(session), terminal_(terminal), options_(options), gather_for_(gather_for)
{
    thread_ = std::thread([this] { run(); });
}

CycleWriter::~CycleWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void CycleWriter::hand_in(DeviceCycle cycle)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The bound makes a slow commit slow the lines down instead of growing memory; closing_ lets a
    // waiting line through at shutdown.
    changed_.wait(lock, [&] { return waiting_.size() < kMaxWaiting || closing_; });
    waiting_.push_back(std::move(cycle));
    ++handed_in_;
    lock.unlock();
    changed_.notify_all();
}

void CycleWriter::wait_until_done()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A snapshot of the count: cycles handed in after this call do not lengthen the wait.
    const unsigned long until = handed_in_;
    changed_.wait(lock, [&] { return done_ >= until || closing_; });
}

void CycleWriter::run()
{
    const long kill_after = kill_after_commit();
    long commits = 0;
    for (;;) {
        std::vector<DeviceCycle> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !waiting_.empty() || closing_; });
            if (waiting_.empty())
                return;  // closing, and everything written
            // Once one cycle waits, waits up to gather_for_ for more, and stops early when a full
            // batch waits or closing begins.
            changed_.wait_for(lock, gather_for_, [&] { return waiting_.size() >= kMaxBatch || closing_; });
            while (!waiting_.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
        }
        // Wakes any line blocked in hand_in, now that the queue has room.
        changed_.notify_all();
        try {
            write(batch);
            if (kill_after > 0 && ++commits == kill_after)
                std::raise(SIGKILL);
            for (const DeviceCycle& cycle : batch)
                show_cycle(terminal_, cycle);
            for (const CycleWatcher& watcher : options_.watchers)
                watcher(batch);
        } catch (const std::exception& e) {
            // The lines go on; what failed here is said once per batch.
            terminal_.log(LogLevel::error) << "host: handing on written cycles failed: " << e.what() << std::endl;
        }
        // Problems reported while the batch was handled are logged whether or not writing it
        // failed.
        for (const std::string& problem : session_.services().take_problems())
            terminal_.log(LogLevel::warning) << "host: " << problem << std::endl;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted only after showing and the watchers, and also when they failed, so
            // wait_until_done never waits forever on a failed batch.
            done_ += batch.size();
        }
        changed_.notify_all();
    }
}

void CycleWriter::write(std::vector<DeviceCycle>& batch)
{
    if (options_.store)
        session_.commit(batch, [&](HistoryDb* history) { options_.store(batch, history); });
    else
        session_.commit(batch);
}

}  // namespace xk83t_host
