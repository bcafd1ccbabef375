// xk83t-host demo: the main job end to end. A simulated XK83T on a
// pseudo-terminal, polled through the loaded xk83t.so for a few cycles (or
// until interrupted, the plant's script repeating), served as a web page, with
// the shipped example settings and rule files; a line voltage goes over its
// limit and back, so that an alarm is raised and cleared.

#include "commands/commands.h"
#include "commands/settings_warnings.h"
#include "configuration/host_config.h"
#include "configuration/option_ranges.h"
#include "mqtt/mqtt_gateway.h"
#include "mqtt/mqtt_options.h"
#include "poll/host_session.h"
#include "poll/plugin_library.h"
#include "poll/poll_loop.h"
#include "service/stop_signals.h"
#include "terminal/terminal.h"
#include "web/http_options.h"
#include "web/live_web.h"

#include <sim/register_map.h>
#include <sim/sim_server.h>

#include <common/command_line.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

constexpr const char* kDemoSettings = "settings/xk83t-demo.json";
constexpr int kLineAVoltage = xk83t_sim::line_register(xk83t_sim::reg::kLineA, xk83t_sim::kLineVoltage);

// From one cycle's start to the next: longer than the first cycle, which
// waits a second for the line to go quiet, plus a second.
constexpr std::chrono::milliseconds kDemoInterval{2500};

// The demo's default web address.
constexpr const char* kDemoHttp = "127.0.0.1:8083";

// What happens to the plant before a cycle; the script starts again after
// this many cycles, for a demo that runs until interrupted.
constexpr int kDemoScriptCycles = 6;

// What happens to the plant before a cycle.
struct DemoStep {
    int cycle;
    const char* note;
    std::function<void(xk83t_sim::PlantModel&)> change;
};

const std::vector<DemoStep>& demo_script()
{
    static const std::vector<DemoStep> script{
        {2, "line A's voltage rises to 57.80 (the example settings' upper limit is 57)",
         [](xk83t_sim::PlantModel& plant) {
             plant.pin(kLineAVoltage, 0);
             plant.pin(kLineAVoltage + 1, 5780);
         }},
        {3, "switch and surge-protector alarms: line A's switch, line B's surge protector, feeders A07 and B12",
         [](xk83t_sim::PlantModel& plant) { plant.set_alarms(true); }},
        {4, "line A's voltage falls back to normal (below the recovery value 56) and the alarms end",
         [](xk83t_sim::PlantModel& plant) {
             plant.unpin(kLineAVoltage);
             plant.unpin(kLineAVoltage + 1);
             plant.set_alarms(false);
         }},
    };
    return script;
}

std::string examples_dir()
{
    // Installed: beside the program's folder. Built: the source tree's.
    std::vector<std::string> candidates{executable_dir() + "/../share/xk83t/examples"};
#ifdef XK83T_EXAMPLES_DIR
    candidates.push_back(XK83T_EXAMPLES_DIR);
#endif
    for (const std::string& dir : candidates)
        if (access((dir + "/" + kDemoSettings).c_str(), R_OK) == 0)
            return dir;
    throw std::runtime_error("the example settings (" + std::string(kDemoSettings) + ") are not where they belong");
}

// A folder for the demo's history, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/xk83t-demo-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("cannot make a scratch folder in /tmp");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        // The history's write-ahead log and its index go with it.
        for (const char* suffix : {"", "-wal", "-shm"})
            unlink((history() + suffix).c_str());
        rmdir(path_.c_str());
    }
    std::string history() const { return path_ + "/history.db"; }

private:
    std::string path_;
};

// The simulator on its own thread for as long as this lives.
class SimThread {
public:
    SimThread(xk83t_sim::SimServer& server) : server_(server), thread_([this] { server_.serve(stop_); }) {}
    ~SimThread()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    xk83t_sim::SimServer& server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct DemoArguments {
    int cycles = 4;
    int baud = 9600;
    std::string plugin;
    MqttOptionValues mqtt;
    HttpOptionValues web;
};

}  // namespace

int run_demo(int argc, char** argv)
{
    DemoArguments a;
    xk83t_tools::CommandLine line{"xk83t-host demo", "[options]", {}, {}, {}};
    line.options.add_options()
        ("cycles", po::value(&a.cycles)->default_value(a.cycles), "cycles to poll (0: until interrupted)")
        ("baud", po::value(&a.baud)->default_value(a.baud), "the simulated line's speed")
        ("plugin", po::value(&a.plugin), "the plug-in to load (default: xk83t.so beside this program)")
        ("verbose", "show the plug-in's console lines")
        ("quiet", "hide the plug-in's console lines (the default)")
        ("strict", "refuse to run when the settings checks (as check-rules makes them) find anything");
    line.options.add(mqtt_options(a.mqtt));
    line.options.add(http_options(a.web, kDemoHttp));
    po::variables_map given;
    MqttSettings mqtt;
    std::optional<HttpSettings> web;
    if (const auto stop = xk83t_tools::read_command_line(argc, argv, line, given, [&] {
            if (a.cycles < 0 || a.baud < 1200)
                throw std::invalid_argument("--cycles cannot be negative and --baud must be at least 1200");
            check_option_ranges(given);
            mqtt = mqtt_settings(a.mqtt, given);
            web = http_settings(a.web);
        }))
        return *stop;

    install_stop_handlers();
    // An operator reads the table and the alarm events; the plug-in's own
    // lines are for whoever debugs it.
    Terminal terminal(false, given.count("verbose") > 0 && given.count("quiet") == 0);
    std::ostream& out = terminal.out();
    try {
        const std::string examples = examples_dir();
        const std::string plugin = a.plugin.empty() ? PluginLibrary::find_default() : a.plugin;
        ScratchDir scratch;

        xk83t_sim::ServerSettings line;
        line.baud = a.baud;
        xk83t_sim::SimServer simulator(line, {});
        const std::string pty = simulator.open();
        SimThread running(simulator);

        SessionOptions session_options;
        session_options.plugin = plugin;
        session_options.history = scratch.history();
        session_options.wake_lines = [] { signal_wakeup().ring(); };
        DeviceConfig device;
        device.data_id = 1;
        device.link.kind = LinkSettings::Kind::Rtu;
        device.link.device = pty;
        device.link.baud = a.baud;
        device.settings = read_settings_file(examples + "/" + kDemoSettings);
        session_options.devices.push_back(device);

        out << "xk83t-host demo\n"
            << "  simulated XK83T: RTU slave 1 on " << pty << ", " << a.baud << " baud\n"
            << "  plug-in:         " << (plugin.empty() ? "(none found)" : plugin) << "\n"
            << "  settings:        " << examples << "/" << kDemoSettings << " (alarm mode 5)\n"
            << "  rule files:      " << examples << "/ini/ (the working directory is " << examples << ")\n"
            << "  history:         " << scratch.history() << " (removed at the end)\n"
            << std::endl;

        // The plug-in looks for its rule files under ./ini/.
        if (chdir(examples.c_str()) != 0)
            throw std::runtime_error("cannot enter " + examples);
        if (!warn_about_settings(session_options.devices, out, given.count("strict") > 0))
            return 1;
        HostSession session(session_options, out);
        session.start_devices();
        std::optional<MqttGateway> gateway;
        if (mqtt.enabled()) {
            gateway.emplace(mqtt, session_options.history, terminal);
            gateway->accept_commands(
                [&session](WriteRequest request) { return session.submit_write(std::move(request)); });
            out << "  publishing to " << mqtt.broker.host << ":" << mqtt.broker.port << "; watch it with:\n    "
                << gateway->watch_command() << "\n" << std::endl;
        }
        const auto& script = demo_script();
        LoopOptions loop;
        loop.cycles = a.cycles;
        // The plug-in rebuilds a document only for a cycle of a later second
        // than the last; the first cycle waits for the line to go quiet, so
        // at a fast --baud the second would otherwise end within its second
        // and show the script's step a cycle late.
        loop.interval = kDemoInterval;
        std::optional<LiveWeb> page;
        if (web) {
            try {
                page.emplace(session, *web, scratch.history(), out);
            } catch (const std::runtime_error& e) {
                // Another demo may hold the usual port; any free one will do.
                if (!given["http"].defaulted())
                    throw;
                out << "(" << kDemoHttp << " is taken; the page goes on a free port)" << std::endl;
                web->port = 0;
                page.emplace(session, *web, scratch.history(), out);
            }
            loop.watchers.push_back(page->watcher());
        }
        if (gateway) {
            loop.store = gateway->storer();
            loop.watchers.push_back(gateway->watcher());
        }
        // The one line's thread runs the plant's script.
        loop.before_line_cycle = [&](const std::string&, unsigned long cycle) {
            const unsigned long in_script = (cycle - 1) % kDemoScriptCycles + 1;
            for (const DemoStep& step : script)
                if (static_cast<unsigned long>(step.cycle) == in_script) {
                    terminal.show("\n>>> before cycle " + std::to_string(cycle) + ": " + step.note + "\n");
                    simulator.edit_model(step.change);
                }
        };
        poll_loop(session, terminal, loop, stop_requested, signal_wakeup());
        out << '\n';
        print_summary(session, out);
        out << "simulator: " << simulator.requests() << " requests served" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host demo: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace xk83t_host
