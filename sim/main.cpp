// xk83t-sim: a simulated XK83T on a pseudo-terminal or on TCP, with faults
// on demand, for commissioning hosts and for the end-to-end tests.

#include "register_map.h"
#include "sim_server.h"

#include <common/arguments.h>
#include <common/host_names.h>

#include <boost/program_options.hpp>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace po = boost::program_options;
using namespace xk83t_sim;

namespace {

// The SIGINT and SIGTERM handlers set it, and it is handed to serve(); it is atomic so the
// handler's store reaches the serving code.
std::atomic<bool> stop_requested{false};

void on_signal(int)
{
    stop_requested.store(true);
}

// SIGUSR1 handler: it tells the server to take the --on-signal assignments, held from the next
// request served on.
void on_change_signal(int)
{
    SimServer::signal_change();
}

// Holds what the command line fills. Server and fault settings go to SimServer as they are, while
// the --set and --on-signal texts are parsed in main after notify.
struct Parsed {
    ServerSettings server;
    FaultSettings faults;
    std::vector<std::string> sets;
    std::vector<std::string> on_signal;
    bool alarm = false;
};

// Binds each valued option to a member of p, or to tcp and parity, so po::notify writes them in
// place. tcp and parity stay text here and become settings in main. Flags without a value, such as
// rtu, alarm and frozen, are read from the variables map instead.
po::options_description describe(Parsed& p, std::string& tcp, std::string& parity)
{
    po::options_description line("Line");
    line.add_options()
        ("rtu", "serve RTU on a new pseudo-terminal; its path is printed")
        ("link", po::value(&p.server.link_path), "also make this path a symbolic link to the pseudo-terminal")
        ("tcp", po::value(&tcp), "serve Modbus TCP on ADDRESS:PORT (port 0: any free port)")
        ("slave", po::value(&p.server.unit)->default_value(1), "RTU slave id")
        ("unit", po::value(&p.server.unit), "TCP unit id (same as --slave)")
        ("second-unit", po::value(&p.server.second_unit),
         "TCP: also answer this unit id, a second device behind the same endpoint; the faults below then apply "
         "to it alone")
        ("baud", po::value(&p.server.baud)->default_value(9600), "RTU line speed, also the simulated timing")
        ("parity", po::value(&parity)->default_value("N"), "RTU parity: N, E or O")
        ("stop", po::value(&p.server.stop_bits)->default_value(1), "RTU stop bits: 1 or 2")
        ("no-line-time", "on RTU, answer at once instead of at the line speed");
    po::options_description values("Values");
    values.add_options()
        ("set", po::value(&p.sets)->composing(), "REG=VALUE: hold a register at a value (repeatable)")
        ("on-signal", po::value(&p.on_signal)->composing(),
         "REG=VALUE: on SIGUSR1, hold a register at a value from the next request served on (repeatable; the "
         "request log marks that request \"changed\")")
        ("alarm", "raise switch and surge-protector alarms")
        ("frozen", "values never change")
        ("pattern", "test pattern instead of plant values: every reply differs from the one before")
        ("write-echo-wrong",
         "carry out writes but echo another value (function 6) or register count (function 16) in the reply");
    po::options_description faults("Faults (request numbers count from 1)");
    faults.add_options()
        ("drop-every", po::value(&p.faults.drop_every), "no reply to every Nth request")
        ("corrupt-every", po::value(&p.faults.corrupt_every), "a damaged reply to every Nth request")
        ("exception-every", po::value(&p.faults.exception_every),
         "exception 04 (device failure) instead of the reply to every Nth request")
        ("wrong-unit-every", po::value(&p.faults.wrong_unit_every),
         "TCP: the reply to every Nth request carries another unit id")
        ("wrong-protocol-every", po::value(&p.faults.wrong_protocol_every),
         "TCP: the reply to every Nth request carries protocol id 1, not 0")
        ("wrong-length-every", po::value(&p.faults.wrong_length_every),
         "TCP: the reply to every Nth request has an MBAP length 2 bytes too long")
        ("delay-ms", po::value(&p.faults.delay_ms), "answer this many ms late ...")
        ("delay-every", po::value(&p.faults.delay_every)->default_value(1), "... every Nth request")
        ("stall-after", po::value(&p.faults.stall_after), "after N requests answer nothing ...")
        ("stall-ms", po::value(&p.faults.stall_ms), "... for this many ms (default: for good)");
    po::options_description other("Other");
    other.add_options()
        ("log", po::value(&p.server.log_path), "write one JSON line per request to this file")
        ("verbose", "one line per request on standard error")
        ("help", "show this help");
    // This caption is what --help prints above the groups.
    po::options_description all("xk83t-sim: a simulated XK83T Modbus slave\n\n"
                                "usage: xk83t-sim --rtu [options] | --tcp 127.0.0.1:PORT [options]");
    all.add(line).add(values).add(faults).add(other);
    return all;
}

// Rejects values the server cannot use. It reads the transport, so it must run after main has set
// it; for example, --wrong-unit-every 3 with --rtu throws.
void check_settings(const Parsed& p)
{
    // main checks the same 1..247 range for --second-unit.
    if (p.server.unit < 1 || p.server.unit > 247)
        throw std::invalid_argument("the slave id must be from 1 to 247");
    if (p.server.stop_bits != 1 && p.server.stop_bits != 2)
        throw std::invalid_argument("stop bits must be 1 or 2");
    if (p.server.baud <= 0)
        throw std::invalid_argument("the baud rate must be positive");
    // delay_every is left out here because it has its own, stricter check below.
    for (int n : {p.faults.drop_every, p.faults.corrupt_every, p.faults.exception_every, p.faults.wrong_unit_every,
                  p.faults.wrong_protocol_every, p.faults.wrong_length_every, p.faults.delay_ms,
                  p.faults.stall_after, p.faults.stall_ms})
        if (n < 0)
            throw std::invalid_argument("fault counts and times cannot be negative");
    const bool mbap_faults =
        p.faults.wrong_unit_every > 0 || p.faults.wrong_protocol_every > 0 || p.faults.wrong_length_every > 0;
    if (mbap_faults && p.server.transport != ServerSettings::Transport::Tcp)
        throw std::invalid_argument("--wrong-unit-every, --wrong-protocol-every and --wrong-length-every need --tcp");
    // FaultPlan treats a period of 0 as off, so a delay_every of 0 would silently cancel a
    // requested delay.
    if (p.faults.delay_every < 1)
        throw std::invalid_argument("--delay-every must be at least 1");
}

}  // namespace

// Parses and checks the command line and exits with 2 on any mistake. It then serves until SIGINT
// or SIGTERM, exiting with 1 if the server fails and 0 after a normal stop.
int main(int argc, char** argv)
{
    Parsed p;
    std::string tcp;
    std::string parity;
    const po::options_description options = describe(p, tcp, parity);
    // Built before parsing so that --alarm and --set can change it, then handed to the server.
    PlantModel model;
    try {
        po::variables_map vm;
        po::store(po::parse_command_line(argc, argv, options), vm);
        // notify writes the bound values, defaults included: slave 1, baud 9600, parity N, stop
        // bits 1 and delay_every 1.
        po::notify(vm);
        if (vm.count("help")) {
            std::cout << options << std::endl;
            return 0;
        }
        // Equal counts mean both were given or neither was, and both cases are refused.
        if (vm.count("rtu") == vm.count("tcp"))
            throw std::invalid_argument("give exactly one of --rtu and --tcp");
        if (vm.count("tcp")) {
            const auto where = xk83t_tools::parse_host_port(tcp);
            // Any failure of the address here ends in the exit-2 message below, before anything is
            // opened.
            xk83t_tools::require_resolvable_host(where.host);
            p.server.transport = ServerSettings::Transport::Tcp;
            p.server.tcp_address = where.host;
            p.server.tcp_port = where.port;
        }
        p.server.parity = xk83t_tools::parse_parity(parity);
        // Line timing stays on unless --no-line-time is given.
        p.server.line_time = vm.count("no-line-time") == 0;
        p.server.frozen = vm.count("frozen") > 0;
        p.server.pattern = vm.count("pattern") > 0;
        p.server.write_echo_wrong = vm.count("write-echo-wrong") > 0;
        p.server.verbose = vm.count("verbose") > 0;
        // Runs only after the transport and flags are set, since the MBAP fault check reads the
        // transport.
        check_settings(p);
        model.set_alarms(vm.count("alarm") > 0);
        for (const std::string& text : p.sets) {
            const auto [reg, value] = xk83t_tools::parse_register_assignment(text);
            // A register outside both areas, 0..1183 and 4096..4198, is refused before serving
            // starts.
            if (!in_map(reg))
                throw std::invalid_argument("register " + std::to_string(reg) + " is not in the device's map");
            model.pin(reg, value);
        }
        // Unlike --set, these are not pinned now; they go to the server settings to take effect
        // after SIGUSR1.
        for (const std::string& text : p.on_signal) {
            const auto [reg, value] = xk83t_tools::parse_register_assignment(text);
            if (!in_map(reg))
                throw std::invalid_argument("register " + std::to_string(reg) + " is not in the device's map");
            p.server.on_signal.emplace_back(reg, value);
        }
        // A non-zero --second-unit needs TCP and a unit id in 1..247 that differs from --unit.
        if (p.server.second_unit != 0 && (p.server.transport != ServerSettings::Transport::Tcp ||
                                          p.server.second_unit < 1 || p.server.second_unit > 247 ||
                                          p.server.second_unit == p.server.unit))
            throw std::invalid_argument("--second-unit needs --tcp and another unit id from 1 to 247");
    } catch (const std::exception& e) {
        // Exit code 2 marks a usage error, apart from the 1 of a server failure.
        std::cerr << "xk83t-sim: " << e.what() << "\n(xk83t-sim --help lists the options)" << std::endl;
        return 2;
    }

    // The handlers go in only after the arguments are accepted, and before the server opens.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Ignoring SIGPIPE makes a write to a closed TCP peer fail with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, on_change_signal);
    try {
        SimServer server(p.server, p.faults, model);
        // The returned endpoint is printed on standard output so a caller can read where to
        // connect, such as the pseudo-terminal's path on RTU.
        const std::string endpoint = server.open();
        const bool rtu = p.server.transport == ServerSettings::Transport::Rtu;
        std::cout << "xk83t-sim: " << (rtu ? "RTU slave " : "TCP unit ") << p.server.unit << " on " << endpoint
                  << std::endl;
        // A signal ends serving through stop_requested; the request count then goes to standard
        // error.
        server.serve(stop_requested);
        std::cerr << "xk83t-sim: stopped after " << server.requests() << " requests" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "xk83t-sim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
