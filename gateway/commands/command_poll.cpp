// xk83t-host poll: polls a real device, a simulator, or the devices of a
// host configuration, until stopped or for --cycles N.

#include "commands/commands.h"
#include "commands/settings_warnings.h"
#include "configuration/config_options.h"
#include "configuration/host_config.h"
#include "configuration/line_options.h"
#include "configuration/option_ranges.h"
#include "mqtt/mqtt_gateway.h"
#include "mqtt/mqtt_options.h"
#include "poll/host_session.h"
#include "poll/poll_loop.h"
#include "service/config_reload.h"
#include "service/service_notify.h"
#include "service/stop_signals.h"
#include "terminal/terminal.h"
#include "web/http_options.h"
#include "web/live_web.h"

#include <common/arguments.h>
#include <common/command_line.h>

#include <algorithm>
#include <iostream>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

// The values the poll command line fills in; each default here is also the default its option
// shows. The keep periods stay in hours or days until session_options turns them into seconds.
struct PollArguments {
    LineOptionValues line;
    MqttOptionValues mqtt;
    std::string config;
    std::string data_id = "1";
    std::string settings;
    std::string plugin;
    std::string history;
    int cycles = 0;
    int interval_ms = 1000;
    // The default is the count of kDefaultOfflineRetryMax, stored as an int of seconds.
    int offline_retry_max_s = static_cast<int>(kDefaultOfflineRetryMax.count());
    double keep_records_hours = 24;
    double keep_minutes_days = 30;
    double keep_energy_days = 730;
    HttpOptionValues web;
};

// Builds the option set bound to a's fields. run_poll calls it twice: once to parse, and again in
// the check lambda so that store_config_options gets the same options, writing into the same
// PollArguments.
xk83t_tools::CommandLine poll_command_line(PollArguments& a)
{
    po::options_description device("Device (or --config)");
    device.add_options()
        ("config", po::value(&a.config), "host configuration file: devices, their settings, the host's tables")
        ("data-id", po::value(&a.data_id)->default_value(a.data_id), "the device's data id")
        ("settings", po::value(&a.settings), "the device's settings document (JSON)");
    po::options_description host("Host");
    host.add_options()
        ("plugin", po::value(&a.plugin), "the plug-in to load (default: xk83t.so beside this program)")
        ("history", po::value(&a.history), "SQLite file for the records devices save; restored from at start")
        ("keep-records-hours", po::value(&a.keep_records_hours)->default_value(a.keep_records_hours),
         "history: how long full records are kept")
        ("keep-minutes-days", po::value(&a.keep_minutes_days)->default_value(a.keep_minutes_days),
         "history: how long per-minute statistics are kept")
        ("keep-energy-days", po::value(&a.keep_energy_days)->default_value(a.keep_energy_days),
         "history: how long daily energy and the alarm log are kept")
        ("cycles", po::value(&a.cycles)->default_value(a.cycles), "stop after this many cycles (0: until stopped)")
        ("interval-ms", po::value(&a.interval_ms)->default_value(a.interval_ms),
         "from one cycle's start to the next, on each line")
        ("offline-retry-max-s", po::value(&a.offline_retry_max_s)->default_value(a.offline_retry_max_s),
         "a device that failed 3 cycles in a row is tried in every 2nd, 4th, 8th ... cycle of its line, and at "
         "least this often (1 to 3600)")
        ("json", "one display document per completed cycle on standard output, as JSON Lines")
        ("quiet", "hide the plug-in's console lines")
        ("strict", "refuse to poll when the settings checks (as check-rules makes them) find anything")
        ("log", "log lines for journald on standard error instead of the view: a level on each line, one line "
                "per device and cycle, the plug-in's console lines at debug level (the default under systemd)");
    xk83t_tools::CommandLine line{"xk83t-host poll", "(--rtu PATH | --tcp HOST:PORT | --config FILE) [options]",
                                  {}, {}, {}};
    // The groups are added in this order, which is the order the help lists them in.
    line.options.add(device).add(line_options(a.line)).add(host).add(mqtt_options(a.mqtt))
        .add(http_options(a.web, ""));
    return line;
}

// Turns the parsed options into SessionOptions and fills mqtt. Either --config lists the devices,
// or one device comes from --rtu or --tcp with --data-id and --settings. Mixing the two, or giving
// neither, throws invalid_argument.
SessionOptions session_options(const PollArguments& a, const po::variables_map& given, MqttSettings& mqtt)
{
    SessionOptions options;
    options.plugin = a.plugin;
    options.history = a.history;
    if (a.keep_records_hours <= 0 || a.keep_minutes_days <= 0 || a.keep_energy_days <= 0)
        throw std::invalid_argument("the --keep-* periods must be positive");
    // Hours and days become seconds, so 24 hours gives 86400 and 30 days gives 2592000; any
    // fraction of a second is cut off by the cast.
    options.retention.records = static_cast<std::time_t>(a.keep_records_hours * 3600);
    options.retention.minutes = static_cast<std::time_t>(a.keep_minutes_days * 24 * 3600);
    options.retention.energy = static_cast<std::time_t>(a.keep_energy_days * 24 * 3600);
    options.offline_retry_max = std::chrono::seconds(a.offline_retry_max_s);
    auto device = command_line_device(a.line, given);
    if (!a.config.empty()) {
        // --data-id always has a value because of its default, so defaulted() is what tells
        // whether it was typed. An explicit "--data-id 1" together with --config is refused as
        // well.
        if (device || given.count("settings") || !given["data-id"].defaulted())
            throw std::invalid_argument("--config names the devices; do not add --rtu, --tcp, --data-id or --settings");
        HostConfig config = load_host_config(a.config, line_timing(a.line), config_option_keys());
        options.devices = std::move(config.devices);
        // A --plugin or --history given on the command line wins over the configuration's value.
        if (options.plugin.empty())
            options.plugin = config.plugin;
        if (options.history.empty())
            options.history = config.history;
        // The configuration's MQTT section is passed on here as well as the options.
        mqtt = mqtt_settings(a.mqtt, given, config.mqtt);
        return options;
    }
    if (!device)
        throw std::invalid_argument("give --rtu PATH, --tcp HOST:PORT or --config FILE");
    // The default "1" is parsed the same way as a given data id.
    device->data_id = xk83t_tools::parse_data_id(a.data_id);
    if (!a.settings.empty())
        device->settings = read_settings_file(a.settings);
    options.devices.push_back(std::move(*device));
    mqtt = mqtt_settings(a.mqtt, given);
    return options;
}

}  // namespace

// Parses and checks the command line, then starts the devices. It optionally sets up configuration
// reloading, the watchdog timing, the web page and the MQTT gateway, and runs poll_loop until it
// is stopped or has run the set number of cycles. It returns run_status, or 1 on an exception.
int run_poll(int argc, char** argv)
{
    PollArguments a;
    po::variables_map given;
    SessionOptions session_opts;
    MqttSettings mqtt;
    LoopOptions loop;
    std::optional<HttpSettings> web;
    if (const auto stop = xk83t_tools::read_command_line(argc, argv, poll_command_line(a), given, [&] {
            // The configuration file's options are merged into given before the range check, so
            // values taken from the file are checked just as command-line ones are.
            if (!a.config.empty()) {
                const HostConfig config = load_host_config(a.config, line_timing(a.line), config_option_keys());
                store_config_options(a.config, config.options, poll_command_line(a).options, given);
            }
            check_option_ranges(given);
            if (a.cycles < 0 || a.interval_ms < 0)
                throw std::invalid_argument("--cycles and --interval-ms cannot be negative");
            session_opts = session_options(a, given, mqtt);
            // Both hooks go through the stop and wakeup signals that install_stop_handlers later
            // sets up.
            session_opts.stopping = [] { return stop_requested.load(); };
            session_opts.wake_lines = [] { signal_wakeup().ring(); };
            loop.cycles = a.cycles;
            loop.interval = std::chrono::milliseconds(a.interval_ms);
            web = http_settings(a.web);
        }))
        return *stop;

    // Handlers are installed only after parsing, so --help and a wrong command line exit without
    // them.
    install_stop_handlers();
    install_reload_handler();
    // Three choices: JSON Lines output with --json, the plug-in's lines unless --quiet, and log
    // lines with --log or when standard error is the journal.
    Terminal terminal(given.count("json") > 0, given.count("quiet") == 0,
                      given.count("log") > 0 || stderr_is_journal());
    try {
        const bool strict = given.count("strict") > 0;
        // Under --strict the findings are logged at error level, and a false answer from
        // warn_about_settings ends the command with 1 before any polling.
        if (!warn_about_settings(session_opts.devices, terminal.log(strict ? LogLevel::error : LogLevel::warning),
                                 strict))
            return 1;
        HostSession session(session_opts, terminal.notes(), terminal.log(LogLevel::warning));
        session.start_devices();
        std::unique_ptr<ConfigReloader> reloader;
        // The reloader exists only with --config; without it, take_changes below always gives
        // nullopt.
        if (!a.config.empty())
            reloader = std::make_unique<ConfigReloader>(session, a.config, line_timing(a.line), terminal,
                                                        reload_requested, signal_wakeup());
        loop.take_changes = [&]() -> std::optional<LineChanges> {
            return reloader ? reloader->take_changes() : std::nullopt;
        };
        loop.alive = notify_alive;
        // With a watchdog, line_stuck_after is half its interval, clamped between
        // kLineStuckAfterLeast and kLineStuckAfter. alive_every is a quarter of the interval, at
        // least 1 ms and never more than its current value; a 20 s watchdog gives 10 s and 5 s
        // before clamping.
        if (const auto watchdog = watchdog_interval()) {
            loop.line_stuck_after = std::clamp<std::chrono::milliseconds>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog / 2), kLineStuckAfterLeast,
                kLineStuckAfter);
            // Fed every half interval (notify_alive): looked at twice as often.
            loop.alive_every = std::clamp<std::chrono::milliseconds>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog / 4), std::chrono::milliseconds(1),
                loop.alive_every);
        }
        const std::string polling = "polling " + std::to_string(session.devices().size()) + " device(s) on " +
                                    std::to_string(session.lines().size()) + " line(s)";
        terminal.log(LogLevel::notice) << polling << std::endl;
        // Readiness is reported once the devices have started, before the web page and MQTT
        // gateway are set up.
        notify_ready(polling);
        std::optional<LiveWeb> page;
        if (web) {
            page.emplace(session, *web, session_opts.history, terminal.notes());
            loop.watchers.push_back(page->watcher());
        }
        std::optional<MqttGateway> gateway;
        if (mqtt.enabled()) {
            gateway.emplace(mqtt, session_opts.history, terminal);
            gateway->accept_commands(
                [&session](WriteRequest request) { return session.submit_write(std::move(request)); });
            loop.store = gateway->storer();
            loop.watchers.push_back(gateway->watcher());
        }
        // The page shows the MQTT outbox only when both a page and a gateway exist.
        if (page && gateway)
            page->set_outbox_source([&gateway]() -> std::optional<OutboxView> {
                // Gives nullopt whenever the gateway has no outbox figures, and the page is handed
                // nothing to show.
                const auto figures = gateway->outbox_figures();
                if (!figures)
                    return std::nullopt;
                return OutboxView{figures->messages, figures->bytes, figures->oldest_at};
            });
        poll_loop(session, terminal, loop, stop_requested, signal_wakeup());
        notify_stopping();
        // The reloader is dropped once the loop has ended, before the summary is printed.
        reloader.reset();
        if (stop_requested.load())
            terminal.log(LogLevel::notice) << "stopping: asked to" << std::endl;
        print_summary(session, terminal.notes());
        // The exit status comes from the session's outcome together with the loop's options.
        return run_status(session, loop);
    } catch (const std::exception& e) {
        (terminal.log_lines() ? terminal.log(LogLevel::error) : std::cerr) << "xk83t-host: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace xk83t_host
