// xk83t-host alarms: the alarm log and the active alarms the history
// keeps, and acknowledging one. Every text in them came from outside (a
// device's rule files, a name typed on the page) and is shown through
// terminal_text.

#include "commands/commands.h"
#include "history/history_command.h"
#include "shared/outside_text.h"

#include <boost/program_options.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

// Prints one active alarm on one line, ending with who acknowledged it or UNACKNOWLEDGED.
void show_active(const StoredActiveAlarm& a, std::ostream& out)
{
    out << "device " << a.data_id << "  id " << terminal_text(a.id) << "  level " << a.level << "  raised "
        << local_time_text(a.raised_at) << " (#" << a.raised_seq << ")";
    // Name, value and text are printed in that order; an empty one, or one equal to the id, is
    // skipped.
    for (const std::string* detail : {&a.name, &a.value, &a.text})
        if (!detail->empty() && *detail != a.id)
            out << "  " << terminal_text(*detail);
    if (a.acked_by)
        out << "  acknowledged by " << terminal_text(*a.acked_by) << " at " << local_time_text(a.acked_at)
            << (a.ack_note.empty() ? std::string() : ": " + terminal_text(a.ack_note));
    else
        out << "  UNACKNOWLEDGED";
    out << '\n';
}

void show_event(const LoggedAlarm& e, std::ostream& out)
{
    // kind is stored text, so it goes through terminal_text like the rest.
    out << local_time_text(e.at) << "  device " << e.data_id << "  #" << e.seq << "  " << terminal_text(e.kind)
        << "  id " << terminal_text(e.id);
    if (e.kind == "raised")
        out << "  level " << e.level;
    for (const std::string* detail : {&e.name, &e.value, &e.text})
        if (!detail->empty() && *detail != e.id)
            out << "  " << terminal_text(*detail);
    // Only an acknowledgement event has acked_by and note to show.
    if (e.kind == "acknowledged")
        out << "  by " << terminal_text(e.acked_by) << (e.note.empty() ? std::string() : ": " + terminal_text(e.note));
    out << '\n';
}

// What --by and --note may hold: what the web API takes.
void check_free_text(const char* flag, const std::string& text)
{
    // An empty fault means the text is accepted.
    const std::string fault = free_text_fault(text);
    if (!fault.empty())
        throw std::invalid_argument(std::string(flag) + " " + fault);
}

}  // namespace

int run_alarms(int argc, char** argv)
{
    std::string history, ack, by, note, since;
    unsigned device = 0;
    po::options_description options(
        "usage: xk83t-host alarms --history FILE [--active] [--since DATE] [--ack ID --by NAME --note TEXT]");
    options.add_options()
        ("history", po::value(&history)->required(), "the host's history file")
        ("active", "the alarms active now, acknowledged or not, instead of the log")
        ("since", po::value(&since), "the log from this day or time on (YYYY-MM-DD [HH:MM]; default: all)")
        ("ack", po::value(&ack), "acknowledge this active alarm (its id)")
        ("device", po::value(&device), "the device whose alarm --ack means, when several have it")
        ("by", po::value(&by), "who acknowledges")
        ("note", po::value(&note)->default_value(""), "a note kept with the acknowledgement")
        ("help", "show this help");
    po::variables_map given;
    std::time_t from = 0;
    try {
        po::store(po::parse_command_line(argc, argv, options), given);
        if (given.count("help")) {
            std::cout << options << std::endl;
            return 0;
        }
        // notify comes after the help check, so --help works without the required --history.
        po::notify(given);
        // --ack needs --by. --by or a given --note without --ack is refused, and note's empty
        // default lets defaulted() tell whether --note was given.
        if (given.count("ack") && by.empty())
            throw std::invalid_argument("--ack needs --by NAME");
        if (!given.count("ack") && (given.count("by") || !given["note"].defaulted()))
            throw std::invalid_argument("--by and --note go with --ack");
        // Checked even when empty, with the same rule the web API applies.
        check_free_text("--by", by);
        check_free_text("--note", note);
        // from stays 0 without --since, which means the whole log.
        if (!since.empty())
            from = parse_local_time(since);
    } catch (const std::exception& e) {
        // Exit code 2 means the command line was wrong; 1 below means the history could not be
        // read or changed.
        std::cerr << "xk83t-host alarms: " << terminal_text(e.what()) << "\n(xk83t-host alarms --help lists the options)"
                  << std::endl;
        return 2;
    }
    // Device 0 is a valid id, so the presence of --device decides, not its value.
    const std::optional<unsigned> which = given.count("device") ? std::optional<unsigned>(device) : std::nullopt;
    try {
        auto file = open_history_for_reading(history);
        if (given.count("ack")) {
            // commit is reached only after acknowledge returns, so a throw leaves the
            // acknowledgement uncommitted.
            HistoryTransaction transaction(file->db);
            const StoredActiveAlarm acked = file->alarms.acknowledge(which, ack, by, note, std::time(nullptr));
            transaction.commit();
            show_active(acked, std::cout);
        } else if (given.count("active")) {
            for (const StoredActiveAlarm& a : file->alarms.active(which))
                show_active(a, std::cout);
        } else {
            // The log is filtered by device here, while active and acknowledge take which
            // themselves.
            for (const LoggedAlarm& e : file->alarms.events(from))
                if (!which || e.data_id == *which)
                    show_event(e, std::cout);
        }
        std::cout << std::flush;
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host alarms: " << terminal_text(e.what()) << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace xk83t_host
