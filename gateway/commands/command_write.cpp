// xk83t-host write: an operator's register write, through a running
// gateway's API (which hands it to the device's line), or straight to a
// device on its line (--rtu or --tcp) while no gateway polls it; allowed
// only as the device's entry in the host configuration lists it, logged in
// the history's audit log, and answered by the exit status.

#include "commands/api_client.h"
#include "commands/commands.h"
#include "configuration/config_options.h"
#include "configuration/host_config.h"
#include "configuration/line_options.h"
#include "poll/host_session.h"
#include "shared/json_text.h"
#include "shared/outside_text.h"
#include "terminal/plugin_console.h"
#include "web/http_options.h"

#include <common/arguments.h>
#include <common/command_line.h>

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

// The exit status says what came of the write; 1 and 2 keep their meaning
// of every command (could not run; a wrong command line).
int exit_status(WriteVerdict verdict)
{
    // Exit statuses: confirmed gives 0, mismatch 3, failed 4 and refused 5.
    switch (verdict) {
    case WriteVerdict::confirmed:
        return 0;
    case WriteVerdict::mismatch:
        return 3;
    case WriteVerdict::failed:
        return 4;
    case WriteVerdict::refused:
        return 5;
    }
    // Reached only by a value outside the four named verdicts, which is taken as failed.
    return 4;
}

// How often, and how long, a write the gateway answered "pending" is asked
// after.
constexpr std::chrono::milliseconds kAskAgainEvery{500};
// 120 asks 500 ms apart: about a minute before an answer that is still pending is taken as it
// stands.
constexpr int kAskAgainTimes = 120;

// Exit statuses when the gateway answers no outcome.
constexpr int kCouldNotRun = 1;
// The same statuses as for any command that could not run or had a wrong command line.
constexpr int kWrongRequest = 2;

// Finds the verdict whose verdict_name matches the text. An unknown name gives nullopt, which
// write_through_gateway treats as no outcome.
std::optional<WriteVerdict> verdict_named(const std::string& name)
{
    for (WriteVerdict v : {WriteVerdict::confirmed, WriteVerdict::mismatch, WriteVerdict::failed, WriteVerdict::refused})
        if (name == verdict_name(v))
            return v;
    return std::nullopt;
}

// Decimal, or hexadecimal after 0x; never octal: an operator's "010" is ten.
long register_number(const std::string& text, const char* what)
{
    // "0x" alone is not longer than 2, so it is read as decimal digits "0x" and rejected.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Signs and spaces fail the digit test, so "-1" and " 5" are refused. At most 8 digits: "0x1F"
    // reads as 31 and "010" as 10.
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(allowed) != std::string::npos)
        throw std::invalid_argument(std::string(what) + " must be a whole number from 0 to 65535, not \"" +
                                    terminal_text(text) + "\"");
    const long value = std::stol(digits, nullptr, hex ? 16 : 10);
    // A value such as 70000 passes the digit test but is refused here.
    if (value > 65535)
        throw std::invalid_argument(std::string(what) + " must be from 0 to 65535, not " + text);
    return value;
}

// Splits the list at commas and reads each item with register_number, so an empty item as in
// "1,,2" throws.
std::vector<std::uint16_t> values_of(const std::string& list)
{
    std::vector<std::uint16_t> values;
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, ','))
        values.push_back(static_cast<std::uint16_t>(register_number(item, "each of --values")));
    // getline yields no empty last item for "1,2,", so the trailing comma is caught by the back()
    // test, and an empty list by empty().
    if (values.empty() || list.back() == ',')
        throw std::invalid_argument("--values must be a list of values, V1,V2,...");
    return values;
}

void check_free_text(const char* flag, const std::string& text)
{
    // An empty fault means the text is acceptable; otherwise the fault is reported after the
    // flag's name.
    const std::string fault = free_text_fault(text);
    if (!fault.empty())
        throw std::invalid_argument(std::string(flag) + " " + fault);
}

struct WriteArguments {
    LineOptionValues line;
    std::string config;
    std::string device = "1";
    std::string reg;
    std::string value;
    std::string values;
    std::string by;
    std::string note;
    std::string plugin;
    std::string history;
    HttpOptionValues gateway;
};

// Builds the write command's options: the write itself, the gateway address and token, the line
// options for a direct write, and the host options.
xk83t_tools::CommandLine write_command_line(WriteArguments& a)
{
    po::options_description what("Write");
    what.add_options()
        ("device", po::value(&a.device)->required(), "the device's data id")
        ("register", po::value(&a.reg)->required(), "the (first) register to write")
        ("value", po::value(&a.value), "the value, 0 to 65535 (function 6 through the plug-in's request 206)")
        ("values", po::value(&a.values),
         "V1,V2,...: values for the registers from --register on (function 16, request 210)")
        ("by", po::value(&a.by), "who writes, for the audit log (kept as \"local command, NAME\")")
        ("note", po::value(&a.note)->default_value(""), "a note kept with the write in the audit log");
    po::options_description host("Host");
    host.add_options()
        ("config", po::value(&a.config),
         "host configuration: the device's entry lists the registers it may be written (\"writable\") and "
         "gives its settings; without it nothing is writable")
        ("plugin", po::value(&a.plugin), "the plug-in to load (default: xk83t.so beside this program)")
        ("history", po::value(&a.history), "history file whose audit log records the write (default: the "
                                           "configuration's)")
        ("verbose", "show the plug-in's console lines on standard error");
    po::options_description through("Through a running gateway (without --rtu and --tcp)");
    through.add_options()
        ("http", po::value(&a.gateway.http), "the gateway's API, ADDRESS:PORT (default: the configuration's \"http\")")
        ("http-token-file", po::value(&a.gateway.token_file),
         "the file holding the gateway's token (default: the configuration's \"http_token_file\")");
    xk83t_tools::CommandLine line{"xk83t-host write",
                                  "--device N --register R (--value V | --values V1,V2,...) [--config FILE] "
                                  "[--rtu PATH | --tcp HOST:PORT | --http ADDRESS:PORT --http-token-file FILE] "
                                  "[options]",
                                  {}, {}, {}};
    line.options.add(what).add(through).add(line_options(a.line)).add(host);
    return line;
}

// The gateway's answer as this command's: its line, its exit status.
int write_through_gateway(const HttpSettings& gateway, const WriteRequest& request, std::ostream& out)
{
    // The body carries the register, the values as an array, and who wrote with the note; the data
    // id travels in the path instead.
    Json::Value body(Json::objectValue);
    body["register"] = request.first_register;
    body["values"] = Json::Value(Json::arrayValue);
    for (std::uint16_t v : request.values)
        body["values"].append(v);
    body["by"] = request.by;
    body["note"] = request.note;
    Json::StreamWriterBuilder compact;
    // No indentation, so the body is sent as one compact line of JSON.
    compact["indentation"] = "";
    // The API answers on the address it listens on; one that listens on
    // every address answers on loopback too.
    const std::string host = gateway.address == "0.0.0.0" ? "127.0.0.1" : gateway.address == "::" ? "::1"
                                                                                                    : gateway.address;
    // The token file was read into gateway.token by http_settings, so only its text is sent here.
    ApiAnswer answer = api_request(host, gateway.port, "POST",
                                   "/api/devices/" + std::to_string(request.data_id) + "/write", gateway.token,
                                   Json::writeString(compact, body));
    Json::Value result = parse_document_text(answer.body);
    // A 202 means pending. The write is asked after by its request_id until another status comes
    // or the tries run out, each answer replacing result.
    for (int asked = 0; answer.status == 202 && asked < kAskAgainTimes; ++asked) {
        std::this_thread::sleep_for(kAskAgainEvery);
        answer = api_request(host, gateway.port, "GET", "/api/writes/" + result["request_id"].asString(),
                             gateway.token);
        result = parse_document_text(answer.body);
    }
    // A body that is not an object, or an outcome that is no known verdict name, leaves no
    // verdict.
    const std::optional<WriteVerdict> verdict =
        result.isObject() ? verdict_named(result["outcome"].asString()) : std::nullopt;
    if (!verdict) {
        // No outcome: the gateway refused the request itself.
        const std::string error = result.isObject() ? result["error"].asString() : answer.body;
        std::cerr << "xk83t-host write: the gateway answered " << answer.status << ": " << terminal_text(error)
                  << std::endl;
        // A 404 counts as refused (5), a 400 as a wrong request (2), and any other status as could
        // not run (1).
        if (answer.status == 404)
            return exit_status(WriteVerdict::refused);
        return answer.status == 400 ? kWrongRequest : kCouldNotRun;
    }
    const std::string detail = result["detail"].asString();
    // Printed on out, while a failed request goes to standard error.
    out << "device " << request.data_id << ": write " << write_text(request) << ": " << verdict_name(*verdict)
        << (detail.empty() ? std::string() : " (" + terminal_text(detail) + ")") << std::endl;
    return exit_status(*verdict);
}

}  // namespace

// Checks the request while parsing. Without --rtu or --tcp the write goes through a gateway's API;
// otherwise a one-device HostSession writes it straight away. The exit status comes from the
// verdict.
int run_write(int argc, char** argv)
{
    WriteArguments a;
    po::variables_map given;
    WriteRequest request;
    SessionOptions options;
    DeviceConfig device;
    std::optional<HttpSettings> gateway;
    if (const auto stop = xk83t_tools::read_command_line(argc, argv, write_command_line(a), given, [&] {
            // Equal counts mean both options or neither, and either one is refused.
            if (given.count("value") == given.count("values"))
                throw std::invalid_argument("give exactly one of --value and --values");
            request.data_id = xk83t_tools::parse_data_id(a.device);
            // register_number never goes above 65535, so the value fits in an int.
            request.first_register = static_cast<int>(register_number(a.reg, "--register"));
            request.values = given.count("value")
                                 ? std::vector<std::uint16_t>{static_cast<std::uint16_t>(register_number(a.value, "--value"))}
                                 : values_of(a.values);
            check_free_text("--by", a.by);
            check_free_text("--note", a.note);
            // With "--by NAME" the record reads "local command, NAME"; without it, only "local
            // command".
            request.by = a.by.empty() ? "local command" : "local command, " + a.by;
            request.note = a.note;
            auto direct = command_line_device(a.line, given);
            std::optional<HostConfig> config;
            if (!a.config.empty())
                config = load_host_config(a.config, line_timing(a.line), config_option_keys());
            if (!direct) {
                // Through the gateway: its address and token from the
                // command line, else from the configuration.
                for (const auto& [key, value] : {std::pair{"http", &a.gateway.http},
                                                 std::pair{"http_token_file", &a.gateway.token_file}})
                    if (value->empty() && config && config->options.count(key) && config->options[key].isString())
                        *value = config->options[key].asString();
                // Both the address and the token file are needed, from whichever source each came.
                if (a.gateway.http.empty() || a.gateway.token_file.empty())
                    throw std::invalid_argument(
                        "give --rtu PATH or --tcp HOST:PORT to write straight to the device while no gateway polls "
                        "it, or --http ADDRESS:PORT and --http-token-file FILE (or a --config that gives them) to "
                        "write through the gateway");
                // Returning here skips the direct-write setup; a set gateway sends run_write down
                // the API path.
                gateway = http_settings(a.gateway);
                return;
            }
            // Only --http is checked against a direct write; a --http-token-file given with --rtu
            // or --tcp is not refused.
            if (!a.gateway.http.empty())
                throw std::invalid_argument("--http is for writing through a gateway; not with --rtu or --tcp");
            device = std::move(*direct);
            // The direct device takes its data id from --device.
            device.data_id = request.data_id;
            options.plugin = a.plugin;
            options.history = a.history;
            if (config) {
                // The device's entry is found by data id, and its settings, tables and writable
                // list are copied from it. Without --config none of these are copied.
                const auto listed = std::find_if(config->devices.begin(), config->devices.end(),
                                                 [&](const DeviceConfig& d) { return d.data_id == request.data_id; });
                if (listed == config->devices.end())
                    throw std::invalid_argument("no device " + std::to_string(request.data_id) + " in " + a.config);
                device.settings = listed->settings;
                device.tables = listed->tables;
                device.writable = listed->writable;
                // As in poll, a value given on the command line wins over the configuration's.
                if (options.plugin.empty())
                    options.plugin = config->plugin;
                if (options.history.empty())
                    options.history = config->history;
            }
        }))
        return *stop;

    if (gateway) {
        try {
            // Any exception on the API path ends with kCouldNotRun.
            return write_through_gateway(*gateway, request, std::cout);
        } catch (const std::exception& e) {
            std::cerr << "xk83t-host write: " << terminal_text(e.what()) << std::endl;
            return kCouldNotRun;
        }
    }

    // The plug-in writes its console lines to std::cout: this command's own
    // answer goes to the terminal's standard output beside them.
    std::ostream out(std::cout.rdbuf());
    // Under --verbose the plug-in's console lines go to standard error with a "plug-in: " prefix;
    // otherwise the console is given no stream buffer.
    PluginConsole console(given.count("verbose") ? std::cerr.rdbuf() : nullptr, "plug-in: ");
    // The session's notes are collected here and never printed.
    std::ostringstream notes;
    try {
        HostSession session(options, notes, std::cerr);
        // The device is added on its own, without start_devices or a poll loop; write_now then
        // makes the write at once.
        HostedDevice& hosted = session.add_device(device);
        const WriteResult result = session.write_now(hosted, request);
        out << "device " << request.data_id << ": write " << write_text(request) << ": "
            << verdict_name(result.verdict)
            << (result.detail.empty() ? std::string() : " (" + terminal_text(result.detail) + ")") << std::endl;
        // The verdict picks the exit status, as on the gateway path.
        return exit_status(result.verdict);
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host write: " << terminal_text(e.what()) << std::endl;
        return kCouldNotRun;
    }
}

}  // namespace xk83t_host
