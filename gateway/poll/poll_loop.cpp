#include "poll_loop.h"

#include "terminal/display_table.h"

#include <json/reader.h>

#include <sstream>
#include <thread>

namespace xk83t_host {

namespace {

// " of N" once a complete cycle showed how many blocks the device reads.
std::string of_expected(const HostedDevice& device)
{
    return device.exchanges_per_cycle > 0 ? " of " + std::to_string(device.exchanges_per_cycle) : "";
}

std::string cycle_heading(int cycle, const HostedDevice& device, const CycleOutcome& outcome)
{
    std::ostringstream text;
    text << "=== cycle " << cycle << "  device " << device.data_id() << "  ";
    if (outcome.completed)
        text << outcome.exchanges << " blocks read, record published";
    else if (outcome.failed_at > 0)
        text << "failed at block " << outcome.failed_at << of_expected(device) << ": " << outcome.error
             << "; nothing published";
    else
        text << "no record published";
    return text.str();
}

Json::Value parse_document(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return Json::Value();
    return root;
}

std::string one_line(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void show_text(Terminal& terminal, HostedDevice& device, int cycle, const CycleOutcome& outcome,
               const std::optional<std::string>& text, const std::vector<AlarmEvent>& events)
{
    std::ostream& out = terminal.out();
    out << '\n' << cycle_heading(cycle, device, outcome) << '\n';
    if (outcome.completed) {
        if (text)
            render_document(parse_document(*text), device.data_id(), out);
        else
            out << "(the plug-in gives no display document)\n";
    }
    if (!events.empty()) {
        out << "alarm events:\n";
        for (const AlarmEvent& e : events)
            out << "  " << e.line() << '\n';
    }
    out << std::flush;
}

// The document's members keep the plug-in's order; the data id goes first.
std::string with_data_id(const std::string& document, unsigned data_id)
{
    const auto open = document.find_first_not_of(" \t");
    if (open == std::string::npos || document[open] != '{')
        return document;
    const auto next = document.find_first_not_of(" \t\r\n", open + 1);
    const bool empty = next != std::string::npos && document[next] == '}';
    return document.substr(0, open + 1) + "\"data_id\":" + std::to_string(data_id) + (empty ? "" : ",") +
           document.substr(open + 1);
}

void show_json(Terminal& terminal, HostedDevice& device, int cycle, const CycleOutcome& outcome,
               const std::optional<std::string>& text, const std::vector<AlarmEvent>& events)
{
    if (outcome.completed) {
        terminal.out() << (text ? with_data_id(one_line(*text), device.data_id()) : std::string("null")) << '\n'
                       << std::flush;
    } else {
        std::cerr << cycle_heading(cycle, device, outcome) << std::endl;
    }
    for (const AlarmEvent& e : events)
        std::cerr << e.line() << '\n';
    std::cerr << std::flush;
}

// One line per device cycle at debug level, a failed cycle as a warning,
// each alarm event on a line of its own.
void show_log(Terminal& terminal, HostedDevice& device, int cycle, const CycleOutcome& outcome,
              const std::vector<AlarmEvent>& events)
{
    std::string heading = cycle_heading(cycle, device, outcome).substr(4);  // without "=== "
    terminal.log(outcome.completed ? LogLevel::debug : LogLevel::warning) << heading << std::endl;
    for (const AlarmEvent& e : events)
        terminal.log(e.kind == AlarmEvent::Kind::Raised ? LogLevel::warning : LogLevel::notice) << e.line()
                                                                                               << std::endl;
}

void sleep_interruptible(std::chrono::milliseconds how_long, const std::atomic<bool>& stop,
                         const std::function<void()>& alive, const std::function<bool()>& reload_pending)
{
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (!stop.load() && !(reload_pending && reload_pending()) && std::chrono::steady_clock::now() < until) {
        if (alive)
            alive();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
}

// True once a stop was asked for more than the grace ago.
class StopDeadline {
public:
    StopDeadline(const std::atomic<bool>& stop, std::chrono::milliseconds grace) : stop_(stop), grace_(grace) {}
    bool passed()
    {
        if (!stop_.load())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!seen_)
            seen_ = now;
        return now - *seen_ >= grace_;
    }

private:
    const std::atomic<bool>& stop_;
    std::chrono::milliseconds grace_;
    std::optional<std::chrono::steady_clock::time_point> seen_;
};

}  // namespace

void poll_loop(HostSession& session, Terminal& terminal, const LoopOptions& options, const std::atomic<bool>& stop,
               const std::function<void(int)>& before_cycle, const CycleListener& after_cycle)
{
    using DeviceCycle = PolledDevice;
    StopDeadline deadline(stop, options.stop_grace);
    const GiveUpFn give_up = [&] { return deadline.passed(); };
    for (int cycle = 1; !stop.load() && (options.cycles <= 0 || cycle <= options.cycles); ++cycle) {
        if (cycle > 1)
            sleep_interruptible(options.interval, stop, options.alive, options.reload_pending);
        if (stop.load())
            break;
        if (options.before_each_cycle)
            options.before_each_cycle();
        if (before_cycle)
            before_cycle(cycle);
        std::vector<DeviceCycle> polled;
        std::vector<AlarmEvent> events;
        for (auto& device : session.devices()) {
            if (deadline.passed())
                break;
            ProgressLine& progress = terminal.progress();
            progress.start(cycle);
            const int expected = device->exchanges_per_cycle;
            DeviceCycle d{device.get(), {}, {}, events.size(), 0};
            d.outcome = session.poll(
                *device,
                [&](int block) {
                    if (options.alive)
                        options.alive();
                    if (!terminal.log_lines())
                        progress.update(block, expected);
                },
                give_up);
            progress.clear();
            if (d.outcome.completed) {
                if (const auto text = session.document(*device)) {
                    session.record_document(*device, parse_document(*text));
                    d.document = DocumentText(session, *device);
                }
            }
            for (AlarmEvent& e : session.alarms().take_events())
                events.push_back(std::move(e));
            d.end_event = events.size();
            polled.push_back(std::move(d));
        }
        // Shown once written: what the view says happened is in the history.
        session.commit_cycle(events);
        if (options.after_cycle)
            options.after_cycle(cycle, polled, events);
        for (const std::string& problem : session.services().take_problems())
            terminal.log(LogLevel::warning) << "host: " << problem << std::endl;
        std::vector<DeviceOutcome> passed_on;
        for (DeviceCycle& d : polled) {
            std::vector<AlarmEvent> device_events(events.begin() + static_cast<long>(d.first_event),
                                                  events.begin() + static_cast<long>(d.end_event));
            if (terminal.json())
                show_json(terminal, *d.device, cycle, d.outcome, d.document(), device_events);
            else if (terminal.log_lines())
                show_log(terminal, *d.device, cycle, d.outcome, device_events);
            else
                show_text(terminal, *d.device, cycle, d.outcome, d.document(), device_events);
            if (after_cycle)
                passed_on.push_back({d.device, d.outcome, std::move(d.document), std::move(device_events)});
        }
        if (after_cycle)
            after_cycle(passed_on);
    }
}

void print_summary(HostSession& session, std::ostream& out)
{
    for (const auto& device : session.devices())
    {
        const unsigned long saved = session.history() ? session.history()->records_written(device->data_id()) : 0;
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
    for (const auto& device : session.devices())
        if (device->completed == 0)
            return kExitNoCycleCompleted;
    return 0;
}

}  // namespace xk83t_host
