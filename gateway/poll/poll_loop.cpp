#include "poll_loop.h"

#include "poll/cycle_writer.h"
#include "poll/line_poller.h"

#include <algorithm>
#include <map>
#include <memory>

namespace xk83t_host {

namespace {

using Clock = std::chrono::steady_clock;
// The supervisor is rung for what it does (a reload's changes, a line that
// ended, a stop); it also looks at the lines' progress, to feed the
// watchdog, a few times within the time that makes a line stuck.
constexpr int kLooksPerStuckTime = 4;

// The lines' threads by endpoint, and what goes to which.
class Lines {
public:
    Lines(HostSession& session, Terminal& terminal, CycleWriter& writer, const LoopOptions& options,
          const std::atomic<bool>& stop, Wakeup& wakeup)
        : session_(session), terminal_(terminal), writer_(writer), options_(options), stop_(stop), wakeup_(wakeup)
    {
    }

    void start(const std::string& endpoint, bool show_progress, LineChanges first = {})
    {
        pollers_[endpoint] = std::make_unique<LinePoller>(session_, terminal_, writer_, options_, stop_, wakeup_,
                                                          endpoint, show_progress, std::move(first));
    }

    // A reload's changes, each to the line of the device it is about.
    void distribute(const LineChanges& changes)
    {
        std::map<std::string, LineChanges> by_line;
        {
            std::lock_guard<std::mutex> lock(session_.registry_mutex());
            for (unsigned id : changes.removed)
                if (HostedDevice* hosted = session_.find_device(id))
                    by_line[hosted->config.link.endpoint()].removed.push_back(id);
            for (const auto& [id, tables] : changes.tables)
                if (HostedDevice* hosted = session_.find_device(id))
                    by_line[hosted->config.link.endpoint()].tables[id] = tables;
        }
        for (const DeviceConfig& config : changes.added)
            by_line[config.link.endpoint()].added.push_back(config);
        for (unsigned id : changes.removed) {
            const bool restarting = std::any_of(changes.added.begin(), changes.added.end(),
                                                [id](const DeviceConfig& c) { return c.data_id == id; });
            if (restarting)
                continue;
            for (auto& [endpoint, part] : by_line)
                if (std::find(part.removed.begin(), part.removed.end(), id) != part.removed.end())
                    part.left.push_back(id);
        }
        for (auto& [endpoint, part] : by_line) {
            auto it = pollers_.find(endpoint);
            if (it != pollers_.end() && it->second->post(part))
                continue;
            if (part.added.empty())
                continue;  // a line that ended has nothing left to remove
            pollers_.erase(endpoint);  // ended: its thread is joined
            start(endpoint, false, std::move(part));
        }
    }

    // Lines whose threads ended without devices are let go.
    void reap()
    {
        bool any = false;
        for (auto it = pollers_.begin(); it != pollers_.end();) {
            const bool empty = it->second->finished() && !has_devices(it->first);
            it = empty ? pollers_.erase(it) : std::next(it);
            any = any || empty;
        }
        if (any)
            session_.drop_empty_lines();
    }

    bool all_finished() const
    {
        for (const auto& [endpoint, poller] : pollers_)
            if (!poller->finished())
                return false;
        return true;
    }

    // Every running line has shown progress within the limit, and none
    // ended with devices left while the run is not bounded.
    bool all_alive(Clock::time_point now)
    {
        for (const auto& [endpoint, poller] : pollers_) {
            if (poller->finished()) {
                if (options_.cycles <= 0 && has_devices(endpoint))
                    return false;
            } else if (now - poller->heartbeat() > options_.line_stuck_after) {
                return false;
            }
        }
        return true;
    }

    void join_all() { pollers_.clear(); }

private:
    bool has_devices(const std::string& endpoint)
    {
        std::lock_guard<std::mutex> lock(session_.registry_mutex());
        const auto line = session_.lines().find(endpoint);
        return line != session_.lines().end() && !line->second.devices.empty();
    }

    HostSession& session_;
    Terminal& terminal_;
    CycleWriter& writer_;
    const LoopOptions& options_;
    const std::atomic<bool>& stop_;
    Wakeup& wakeup_;
    std::map<std::string, std::unique_ptr<LinePoller>> pollers_;
};

}  // namespace

void poll_loop(HostSession& session, Terminal& terminal, const LoopOptions& options, const std::atomic<bool>& stop,
               Wakeup& wakeup)
{
    const auto look_every = std::min<std::chrono::milliseconds>(
        options.alive_every,
        std::chrono::duration_cast<std::chrono::milliseconds>(options.line_stuck_after / kLooksPerStuckTime));
    CycleWriter writer(session, terminal, options);
    {
        Lines lines(session, terminal, writer, options, stop, wakeup);
        std::vector<std::string> endpoints;
        {
            std::lock_guard<std::mutex> lock(session.registry_mutex());
            for (const auto& [endpoint, line] : session.lines())
                endpoints.push_back(endpoint);
        }
        // One line at a time can own the progress line.
        const bool progress = endpoints.size() == 1 && !terminal.log_lines();
        for (const std::string& endpoint : endpoints)
            lines.start(endpoint, progress);
        for (;;) {
            const unsigned long seen = wakeup.rung();
            if (stop.load() || (options.cycles > 0 && lines.all_finished()))
                break;
            if (options.take_changes)
                if (const auto changes = options.take_changes())
                    lines.distribute(*changes);
            lines.reap();
            if (options.alive && lines.all_alive(Clock::now()))
                options.alive();
            wakeup.wait_until(Clock::now() + look_every, seen);
        }
        // Each line gives its cycle in progress the stop grace.
        lines.join_all();
    }
    // The writer writes what is still waiting as it goes.
}

void print_summary(HostSession& session, std::ostream& out)
{
    for (HostedDevice* device : session.devices()) {
        unsigned long saved = 0;
        {
            std::lock_guard<std::mutex> lock(session.history_mutex());
            saved = session.history() ? session.history()->records_written(device->data_id()) : 0;
        }
        out << "device " << device->data_id() << ": " << device->cycles << " cycles, " << device->completed
            << " records published, " << saved << " saved, " << device->failed << " failed" << std::endl;
    }
    if (const HistoryRecorder* history = session.history(); history && history->unsaved_cycles() > 0)
        out << "history: " << history->unsaved_cycles() << " cycles not saved (" << history->last_failure() << ")"
            << std::endl;
}

int run_status(HostSession& session, const LoopOptions& options)
{
    if (options.cycles <= 0)
        return 0;
    for (HostedDevice* device : session.devices())
        if (device->completed == 0)
            return kExitNoCycleCompleted;
    return 0;
}

}  // namespace xk83t_host
