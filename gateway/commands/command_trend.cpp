// xk83t-host trend: the per-minute series of one numeric member of a
// device's display document, from the history.

#include "commands/commands.h"
#include "history/history_command.h"

#include <boost/program_options.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace xk83t_host {

// Prints one member's per-minute series as CSV with a heading line. Exit 2 means a wrong command
// line, 0 follows --help, and 1 means the history could not be read.
int run_trend(int argc, char** argv)
{
    std::string history, signal, from, to;
    unsigned device = 1;
    po::options_description options(
        "usage: xk83t-host trend --history FILE --signal NAME [--device ID] [--from TIME --to TIME]");
    options.add_options()
        ("history", po::value(&history)->required(), "the host's history file")
        ("signal", po::value(&signal)->required(), "the display document's member, by its name")
        ("device", po::value(&device)->default_value(device), "the device's data id")
        ("from", po::value(&from), "from this time on, YYYY-MM-DD [HH:MM] (default: a day before --to)")
        ("to", po::value(&to), "until this time, YYYY-MM-DD [HH:MM] (default: now)")
        ("help", "show this help");
    po::variables_map given;
    std::time_t first = 0, last = 0;
    try {
        po::store(po::parse_command_line(argc, argv, options), given);
        if (given.count("help")) {
            std::cout << options << std::endl;
            return 0;
        }
        po::notify(given);
        // Without --to, the end is up_to_now of the current time. Without --from, the start is
        // 86400 seconds before the end, so a --to of 10:00 starts at 10:00 the day before.
        last = to.empty() ? up_to_now(std::time(nullptr)) : parse_local_time(to);
        first = from.empty() ? last - 24 * 3600 : parse_local_time(from);
        // Equal times are allowed and ask for a single instant.
        if (last < first)
            throw std::invalid_argument("--to is before --from");
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host trend: " << e.what() << "\n(xk83t-host trend --help lists the options)" << std::endl;
        return 2;
    }
    try {
        auto file = open_history_for_reading(history);
        // Points are looked up by device id and member name between first and last.
        const auto points = file->minutes.series(device, signal, first, last);
        std::cout << "minute,mean,min,max,readings\n";
        for (const MinutePoint& p : points)
            std::cout << local_time_text(p.minute_start).substr(0, 16) << ',' << p.mean << ',' << p.min << ','
                      << p.max << ',' << p.count << '\n';
        std::cout << std::flush;
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host trend: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace xk83t_host
