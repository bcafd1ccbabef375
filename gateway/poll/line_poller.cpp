/*
 * Runs one line's polling thread, which the constructor starts and the destructor joins. The
 * thread loops in poll_until_done. Each turn it waits for the next cycle start, serving queued
 * register writes meanwhile. It then applies the changes that post left in the inbox, and polls
 * each device that is due, handing every device's cycle to the writer. beat stores the
 * steady-clock time in heartbeat_, which heartbeat() reads from another thread. closed_ is set
 * under inbox_mutex_ as the thread ends, so that post refuses changes nobody would apply.
 */
#include "line_poller.h"

#include <algorithm>
#include <cstdlib>

namespace xk83t_host {

namespace {

using Clock = std::chrono::steady_clock;
// A device moving here from another line that has not let it go yet is
// looked for again after this.
constexpr std::chrono::milliseconds kMoveLookAgain{50};

// True once a stop was asked for more than the grace ago.
class StopDeadline {
public:
    StopDeadline(const std::atomic<bool>& stop, std::chrono::milliseconds grace) : stop_(stop), grace_(grace) {}
    bool passed()
    {
        if (!stop_.load())
            return false;
        const auto now = Clock::now();
        // The grace counts from the first call that sees the stop, not from when the stop was set:
        // with a 2000 ms grace, passed() first returns true on a call at least 2000 ms after the
        // first call that saw stop true.
        if (!seen_)
            seen_ = now;
        return now - *seen_ >= grace_;
    }

private:
    const std::atomic<bool>& stop_;
    std::chrono::milliseconds grace_;
    std::optional<Clock::time_point> seen_;
};

}  // namespace

// heartbeat_ starts at the construction time, so a new line reads as alive before its first beat.
LinePoller::LinePoller(HostSession& session, Terminal& terminal, CycleWriter& writer, const LoopOptions& options,
                       const std::atomic<bool>& stop, Wakeup& wakeup, std::string endpoint, bool show_progress,
                       LineChanges first)
    : session_(session),
      terminal_(terminal),
      writer_(writer),
      options_(options),
      stop_(stop),
      wakeup_(wakeup),
      endpoint_(std::move(endpoint)),
      show_progress_(show_progress),
      heartbeat_(Clock::now().time_since_epoch().count())
{
    // An empty first is not queued; a non-empty one is taken by apply_changes in the first cycle,
    // with no need for posted_.
    if (!first.empty())
        inbox_.push_back(std::move(first));
    // Started last, after every member is set, because run uses them at once.
    thread_ = std::thread([this] { run(); });
}

LinePoller::~LinePoller()
{
    thread_.join();
}

bool LinePoller::post(LineChanges changes)
{
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    // Checked under the same lock with which run and poll_until_done set closed_, so changes are
    // never queued once the thread has decided to end; a false return leaves the caller to start a
    // new poller.
    if (closed_)
        return false;
    inbox_.push_back(std::move(changes));
    // Set before the ring, so a wait woken by it finds the flag and ends early.
    posted_.store(true);
    wakeup_.ring();
    return true;
}

Clock::time_point LinePoller::heartbeat() const
{
    // The time is kept as a raw steady-clock count, so that it fits in an atomic, and is rebuilt
    // here.
    return Clock::time_point(Clock::duration(heartbeat_.load()));
}

void LinePoller::beat()
{
    heartbeat_.store(Clock::now().time_since_epoch().count());
}

bool LinePoller::wait_until(Clock::time_point until)
{
    for (;;) {
        // The ring count is read before the checks and handed to the wait, so the wait can tell
        // whether a ring came after them.
        const unsigned long seen = wakeup_.rung();
        if (stop_.load())
            return false;
        beat();
        {
            PolledLine* line = nullptr;
            {
                std::lock_guard<std::mutex> lock(session_.registry_mutex());
                const auto found = session_.lines().find(endpoint_);
                if (found != session_.lines().end())
                    line = &found->second;
            }
            // Only this thread removes the line's devices or the line.
            if (line && !line->writes->empty())
                serve_writes(*line);
        }
        // exchange clears the flag, so one post ends one wait.
        if (Clock::now() >= until || posted_.exchange(false))
            return true;
        // Waiting is progress: the supervisor takes the line for alive
        // until the wait's end.
        heartbeat_.store(until.time_since_epoch().count());
        wakeup_.wait_until(until, seen);
    }
}

bool LinePoller::apply_changes()
{
    // The inbox is swapped out under the lock, so posts made while changes are applied neither
    // block on it nor get lost; a device re-queued below lands in the fresh inbox and is tried on
    // a later pass.
    std::vector<LineChanges> taken;
    {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        taken.swap(inbox_);
    }
    for (LineChanges& changes : taken) {
        for (unsigned id : changes.removed) {
            // Only ids listed in left have their alarms closed and handed in; for a device that
            // moves, closing stays default-built and is dropped.
            const bool left = std::find(changes.left.begin(), changes.left.end(), id) != changes.left.end();
            DeviceCycle closing;
            if (left)
                closing = session_.close_alarms(id, kRemovedDeviceReason);
            // Said before it goes: the line it moves to starts it once it is
            // gone, and says so.
            terminal_.log(LogLevel::notice) << "device " << id << ": stopped" << std::endl;
            session_.remove_device(id);
            // With alarms or without, what shows the device (the page, its
            // MQTT status) learns that it is gone.
            if (left)
                writer_.hand_in(std::move(closing));
        }
        for (const auto& [id, tables] : changes.tables) {
            // Under the registry lock: never while a reload gives the device
            // its settings, which may read the tables.
            std::lock_guard<std::mutex> lock(session_.registry_mutex());
            if (HostedDevice* hosted = session_.find_device(id))
                session_.set_tables(*hosted, tables);
        }
        for (const DeviceConfig& config : changes.added) {
            bool elsewhere = false;
            {
                std::lock_guard<std::mutex> lock(session_.registry_mutex());
                elsewhere = session_.find_device(config.data_id) != nullptr;
            }
            if (elsewhere) {
                // Moving here from another line, which has not let it go
                // yet: it comes with a later cycle.
                std::lock_guard<std::mutex> lock(inbox_mutex_);
                // Only this device is re-queued. If the line has no other device, poll_until_done
                // retries after kMoveLookAgain (50 ms); otherwise it retries in the next cycle.
                LineChanges later;
                later.added.push_back(config);
                inbox_.push_back(std::move(later));
                continue;
            }
            // A failed add is logged, not rethrown, so the rest of the reload and the line go on.
            try {
                session_.add_device(config);
                terminal_.log(LogLevel::notice) << "device " << config.data_id << ": started" << std::endl;
            } catch (const std::exception& e) {
                terminal_.log(LogLevel::error) << "device " << config.data_id << ": not started: " << e.what()
                                               << std::endl;
            }
        }
    }
    // Read after every change is applied: true only when the line still exists in the registry
    // with at least one device.
    std::lock_guard<std::mutex> registry(session_.registry_mutex());
    const auto line = session_.lines().find(endpoint_);
    return line != session_.lines().end() && !line->second.devices.empty();
}

void LinePoller::run()
{
    // Whether polling ends normally or by an exception, the steps below always run.
    try {
        poll_until_done();
    } catch (const std::exception& e) {
        terminal_.log(LogLevel::error) << endpoint_ << ": polling the line stopped: " << e.what() << std::endl;
    }
    {
        std::lock_guard<std::mutex> lock(inbox_mutex_);
        // Set here as well, because poll_until_done sets it only when no device is left.
        closed_ = true;
    }
    {
        std::lock_guard<std::mutex> lock(session_.registry_mutex());
        const auto line = session_.lines().find(endpoint_);
        if (line != session_.lines().end())
            line->second.writes->close(endpoint_ + " is no longer polled");
    }
    // Set after the inbox and the writes are closed, so a supervisor that sees finished() finds
    // both already closed.
    finished_.store(true);
    wakeup_.ring();  // the supervisor lets the line go, or ends a bounded run
}

void LinePoller::serve_writes(PolledLine& line)
{
    // take_all empties the queue. A write whose device is not on the line, for example one removed
    // after the write was queued, gets a failed verdict and is not carried out.
    for (PendingWrite& pending : line.writes->take_all()) {
        HostedDevice* device = nullptr;
        for (auto& hosted : line.devices)
            if (hosted->data_id() == pending.request.data_id)
                device = hosted.get();
        if (!device) {
            pending.result.set_value({WriteVerdict::failed, "device " + std::to_string(pending.request.data_id) +
                                                                " is no longer on " + endpoint_});
            continue;
        }
        // A beat on each side of the write, so a write shows as progress; a single write longer
        // than the stuck limit still reads as a stuck line.
        beat();
        pending.result.set_value(session_.write_now(*device, pending.request));
        beat();
    }
}

void LinePoller::serve_writes(PolledLine& line, HostedDevice& device)
{
    // Only this device's writes are served, after its cycle was abandoned for them; writes for
    // other devices wait for the next serve_writes(line).
    for (PendingWrite& pending : line.writes->take_for(device.data_id())) {
        beat();
        pending.result.set_value(session_.write_now(device, pending.request));
        beat();
    }
}

void LinePoller::poll_until_done()
{
    // When the variable is set to N greater than 0, the loop waits after cycle N without beating
    // until a stop comes. If it is unset or not a number, strtoul gives 0 and the line never
    // hangs.
    const char* hang = std::getenv(kHangLineAfterVariable);
    const unsigned long hang_after = hang ? std::strtoul(hang, nullptr, 10) : 0;
    // One deadline serves the whole thread: once the stop grace has passed, give_up tells
    // session_.poll to give up, and the device loop below stops.
    StopDeadline deadline(stop_, options_.stop_grace);
    const GiveUpFn give_up = [&] { return deadline.passed(); };
    // Starts as the interval, then becomes the last cycle's measured length, at least the
    // interval: with a 1000 ms interval, a cycle that took 2500 ms gives 2500 ms; one of 300 ms
    // gives 1000 ms.
    std::chrono::milliseconds line_period = options_.interval;
    Clock::time_point started{};
    for (unsigned long line_cycle = 1; !stop_.load(); ++line_cycle) {
        // Pacing runs from the last cycle's start: if it started at t and the interval is 1000 ms,
        // the wait lasts until t+1000. If the cycle itself took 1500 ms, that time has passed, and
        // the wait only serves writes before returning.
        if (line_cycle > 1 && !wait_until(started + options_.interval))
            break;
        beat();
        if (!apply_changes()) {
            // No device left on the line: the thread ends, unless changes
            // came meanwhile.
            {
                std::lock_guard<std::mutex> lock(inbox_mutex_);
                if (inbox_.empty()) {
                    closed_ = true;
                    break;
                }
            }
            // Undoes the loop's increment, so a pass that polled nothing reuses the same cycle
            // number.
            --line_cycle;
            if (!wait_until(Clock::now() + kMoveLookAgain))
                break;
            continue;
        }
        PolledLine* line = nullptr;
        {
            std::lock_guard<std::mutex> lock(session_.registry_mutex());
            // at() cannot miss here: apply_changes just found the line with devices, and only this
            // thread removes it.
            line = &session_.lines().at(endpoint_);
        }
        if (options_.before_line_cycle) {
            // What it says follows what the line's last cycle showed.
            writer_.wait_until_done();
            options_.before_line_cycle(endpoint_, line_cycle);
        }
        started = Clock::now();
        // Only this thread changes the line's devices, so the list holds
        // still for the cycle.
        for (std::size_t i = 0; i < line->devices.size() && !deadline.passed(); ++i) {
            HostedDevice& device = *line->devices[i];
            // A set-aside device is skipped until OfflineRetry finds it due by cycle or by time.
            if (!device.retry.due(line_cycle, Clock::now()))
                continue;
            poll_device(device, *line, line_cycle, line_period, give_up);
            // Writes are served after each device, so a queued write waits at most one device's
            // cycle, or cuts that cycle short through the check passed to poll.
            serve_writes(*line);
        }
        line_period = std::max(options_.interval,
                               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
        // A bounded run ends after options_.cycles line cycles: with cycles 3, it ends after cycle
        // 3.
        if (options_.cycles > 0 && line_cycle >= static_cast<unsigned long>(options_.cycles))
            break;
        if (hang_after > 0 && line_cycle >= hang_after)
            for (unsigned long seen = wakeup_.rung(); !stop_.load(); seen = wakeup_.rung())
                wakeup_.wait(seen);  // no beat: the supervisor must see a stuck line
    }
}

void LinePoller::poll_device(HostedDevice& device, PolledLine& line, unsigned long line_cycle,
                             std::chrono::milliseconds line_period, const GiveUpFn& give_up)
{
    // Taken before polled() updates the count, so the logs below fire only on a change of state.
    const bool was_set_aside = device.retry.set_aside();
    ProgressLine& progress = terminal_.progress();
    if (show_progress_)
        progress.start(static_cast<int>(line_cycle));
    const int expected = device.exchanges_per_cycle;
    const ProgressFn show = [&](int block) {
        beat();
        if (show_progress_ && !terminal_.log_lines())
            progress.update(block, expected);
    };
    WriteInbox& writes = *line.writes;
    CycleOutcome outcome =
        session_.poll(device, show, give_up, [&] { return writes.waiting_for(device.data_id()); });
    if (outcome.abandoned_at > 0) {
        terminal_.log(LogLevel::notice) << "device " << device.data_id() << ": cycle abandoned at block "
                                        << outcome.abandoned_at
                                        << " for a register write; the next cycle starts from its first block"
                                        << std::endl;
        serve_writes(line, device);
        // Polled again at once, and to its end: writes that come meanwhile
        // wait for it.
        outcome = session_.poll(device, show, give_up);
    }
    if (show_progress_)
        progress.clear();
    device.retry.polled(outcome.completed, line_cycle, Clock::now(), line_period);
    if (device.retry.set_aside() && !was_set_aside)
        terminal_.log(LogLevel::warning) << "device " << device.data_id() << ": set aside after "
                                         << device.retry.failed_in_row()
                                         << " failed cycles in a row: tried in every 2nd, 4th, 8th ... cycle of "
                                         << endpoint_ << ", at least every "
                                         << std::chrono::duration_cast<std::chrono::seconds>(
                                                session_.options().offline_retry_max)
                                                .count()
                                         << " s, until it answers" << std::endl;
    else if (was_set_aside && outcome.completed)
        terminal_.log(LogLevel::notice) << "device " << device.data_id()
                                        << ": answers again; polled in every cycle" << std::endl;
    // document_buffer_ is reused for every device on the line, as only this thread reads the
    // documents.
    DeviceCycle cycle = session_.take_cycle(device, line, line_cycle, outcome, document_buffer_);
    beat();
    writer_.hand_in(std::move(cycle));
    beat();
}

}  // namespace xk83t_host
