// xk83t-host energy: energy per meter and day from the history, as a table
// or as CSV.

#include "commands/commands.h"
#include "history/energy_report.h"
#include "history/history_command.h"

#include <boost/program_options.hpp>

#include <iostream>

namespace po = boost::program_options;

namespace xk83t_host {

// Parses its own options, giving exit 2 for a wrong command line and 0 after --help. It then reads
// the history's energy table and prints one line per device, meter and day, as a table or as CSV.
// Failing to read the history gives 1.
int run_energy(int argc, char** argv)
{
    std::string history, from, to;
    po::options_description options("usage: xk83t-host energy --history FILE [--from DATE --to DATE] [--csv]");
    options.add_options()
        ("history", po::value(&history)->required(), "the host's history file")
        ("from", po::value(&from), "first day, YYYY-MM-DD (default: the first day the file holds)")
        ("to", po::value(&to), "last day, YYYY-MM-DD (default: today)")
        ("csv", "comma-separated values with a heading line")
        ("help", "show this help");
    po::variables_map given;
    // first stays zero-initialised when --from is absent; it is then passed on as nullopt, so its
    // value is never used.
    LocalDay first{}, last{};
    try {
        po::store(po::parse_command_line(argc, argv, options), given);
        // --help is handled before notify, so it works without the required --history.
        if (given.count("help")) {
            std::cout << options << std::endl;
            return 0;
        }
        po::notify(given);
        if (!from.empty())
            first = parse_local_day(from);
        // Without --to, the last day is the local day that holds the current time.
        last = to.empty() ? local_day(std::time(nullptr)) : parse_local_day(to);
        // Days are compared by their start times, so --from and --to may name the same day for a
        // one-day report. The test runs only when --from was given, because first is unset
        // otherwise.
        if (!from.empty() && last.start < first.start)
            throw std::invalid_argument("--to is before --from");
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host energy: " << e.what() << "\n(xk83t-host energy --help lists the options)" << std::endl;
        return 2;
    }
    try {
        auto file = open_history_for_reading(history);
        const std::vector<EnergyDay> days =
            energy_report(file->energy, from.empty() ? std::nullopt : std::optional<LocalDay>(first), last);
        // Taken once, so every line is figured against the same moment.
        const std::time_t now = std::time(nullptr);
        const bool csv = given.count("csv") > 0;
        if (csv)
            std::cout << kEnergyCsvHeading << '\n';
        for (const EnergyDay& d : days) {
            if (csv) {
                std::cout << energy_csv_line(d, now) << '\n';
                continue;
            }
            const EnergyFigures f = energy_figures(d, now);
            // A dash stands in when energy_figures gives no energy text. The marks are added only
            // when there are some.
            std::cout << "device " << d.data_id << "  " << d.meter << "  " << d.day.name << "  "
                      << (f.energy.empty() ? std::string("-") : f.energy) << "  (" << d.readings << " readings)"
                      << (f.marks.empty() ? std::string() : "  " + f.marks) << '\n';
        }
        std::cout << std::flush;
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host energy: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace xk83t_host
