// xk83t-host: a reference host for the XK83T plug-in. It loads xk83t.so,
// supplies the host's symbols and services, and polls devices over real
// Modbus (libmodbus).

#include "commands/commands.h"
#include "service/heap_reuse.h"

#include <check_rules/check_rules.h>
#include <replay/replay.h>

#include <cstring>
#include <iostream>

namespace {

// One subcommand: the name typed after the program, the function that receives the remaining
// arguments (with the command name as its argv[0]), and the one-line help.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

// Commands are matched in this order by exact name, and the usage lists them in the same order.
constexpr Command kCommands[] = {
    {"demo", xk83t_host::run_demo, "start a simulated XK83T on a pseudo-terminal and poll it for a few cycles"},
    {"poll", xk83t_host::run_poll, "poll a device (or those of a host configuration) until stopped"},
    {"energy", xk83t_host::run_energy, "energy per feeder and incoming line and day, from a history file"},
    {"alarms", xk83t_host::run_alarms, "the alarm log and active alarms of a history file; acknowledge one"},
    {"trend", xk83t_host::run_trend, "the per-minute series of one display document member, from a history file"},
    {"write", xk83t_host::run_write, "write a device's registers, as its host configuration allows"},
    {"audit", xk83t_host::run_audit, "the audit log of register writes of a history file"},
    {"replay", replay_main, "run the plug-in offline from a JSON Lines scenario and trace every host call"},
    {"check-rules", check_rules_main, "read a device's settings and rule file and check every rule loaded"},
};

// Each name is padded to a 13-column field so the summaries line up; "demo", for example, gets 9
// spaces.
void usage(std::ostream& out)
{
    out << "usage: xk83t-host COMMAND [options]\n\ncommands:\n";
    for (const Command& c : kCommands)
        out << "  " << c.name << std::string(13 - std::strlen(c.name), ' ') << c.summary << '\n';
    out << "\nxk83t-host COMMAND --help lists a command's options." << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    // Called first, before any command runs or allocates.
    xk83t_host::keep_freed_memory_for_reuse();
    // With no arguments the usage goes to stderr and the exit status is 2. With --help or -h it
    // goes to stdout and the status is 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        usage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0)
            return c.run(argc - 1, argv + 1);
    std::cerr << "xk83t-host: no command \"" << argv[1] << "\"\n";
    usage(std::cerr);
    return 2;
}
