// xk83t-host audit: the audit log of register writes a history file keeps.
// Who wrote and the note came from outside (a token's user, an MQTT client,
// a typed name) and are shown through terminal_text.

#include "commands/commands.h"
#include "history/history_command.h"
#include "shared/outside_text.h"

#include <common/command_line.h>

#include <boost/program_options.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

// Prints one audit entry as a single line: time, device, first register, the values joined by
// commas with no spaces (values 1, 2 and 3 print as "1,2,3"), who wrote and the verdict. The
// detail is added in parentheses and the note after "note:", each only when it is non-empty.
void show_write(const AuditedWrite& w, std::ostream& out)
{
    out << local_time_text(w.at) << "  device " << w.data_id << "  register " << w.first_register << "  values ";
    for (std::size_t i = 0; i < w.values.size(); ++i)
        out << (i ? "," : "") << w.values[i];
    out << "  by " << terminal_text(w.by) << "  " << verdict_name(w.verdict);
    if (!w.detail.empty())
        out << " (" << terminal_text(w.detail) << ")";
    if (!w.note.empty())
        out << "  note: " << terminal_text(w.note);
    out << '\n';
}

}  // namespace

// Lists the history's audit log, optionally from a time on and for one device. A stop value from
// the command-line reader becomes the exit status; a history that cannot be opened or read gives
// 1.
int run_audit(int argc, char** argv)
{
    std::string history, since;
    unsigned device = 0;
    xk83t_tools::CommandLine line{"xk83t-host audit", "--history FILE [--since DATE] [--device N]", {}, {}, {}};
    line.options.add_options()
        ("history", po::value(&history)->required(), "the host's history file")
        ("since", po::value(&since), "the log from this day or time on (YYYY-MM-DD [HH:MM]; default: all)")
        ("device", po::value(&device), "only this device's writes");
    po::variables_map given;
    // Stays 0 when --since is absent, so entries(from) is asked for the whole log.
    std::time_t from = 0;
    // The check lambda turns --since into a time, so a bad date is reported the same way as a bad
    // option.
    if (const auto stop = xk83t_tools::read_command_line(argc, argv, line, given, [&] {
            if (!since.empty())
                from = parse_local_time(since);
        }))
        return *stop;
    try {
        auto file = open_history_for_reading(history);
        for (const AuditedWrite& w : file->audit.entries(from))
            if (!given.count("device") || w.data_id == device)
                show_write(w, std::cout);
        std::cout << std::flush;
    } catch (const std::exception& e) {
        // The exception's text is passed through terminal_text before it reaches the terminal.
        std::cerr << "xk83t-host audit: " << terminal_text(e.what()) << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace xk83t_host
