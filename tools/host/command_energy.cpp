// xk83t-host energy: energy per meter and day from the history, as a table
// or as CSV.

#include "commands.h"
#include "history_command.h"

#include <boost/program_options.hpp>

#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

// At most 10 significant digits in the default float format, trailing zeros dropped: 2.50 prints
// as "2.5".
std::string number(double value)
{
    std::ostringstream text;
    text.precision(10);
    text << value;
    return text.str();
}

// Quotes a field only when it holds a comma, a double quote or a line break, doubling each quote
// inside: a"b,c becomes "a""b,c".
std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Every day of the range for every meter seen in it: a day with no
// readings is a row with no figure, never a zero.
std::vector<EnergyDay> with_missing_days(const std::vector<EnergyDay>& found, const LocalDay& from, const LocalDay& to)
{
    // Keyed by data id and meter, then by day name; if the same meter has the same day twice, the
    // later one found is kept.
    std::map<std::pair<unsigned, std::string>, std::map<std::string, EnergyDay>> by_meter;
    for (const EnergyDay& d : found)
        by_meter[{d.data_id, d.meter}][d.day.name] = d;
    std::vector<EnergyDay> all;
    for (auto& [meter, days] : by_meter) {
        // Walks from `from` through `to` inclusive, since local_day(day.end) is the next day. Only
        // meters that appear in `found` get rows.
        for (LocalDay day = from; day.start <= to.start; day = local_day(day.end)) {
            const auto it = days.find(day.name);
            if (it != days.end()) {
                all.push_back(it->second);
                continue;
            }
            EnergyDay missing;
            missing.data_id = meter.first;
            missing.meter = meter.second;
            missing.day = day;
            all.push_back(missing);
        }
    }
    return all;
}

}  // namespace

// Command line errors end with status 2, and errors while reading the history or printing end with
// status 1.
int run_energy(int argc, char** argv)
{
    std::string history, from, to;
    // The caption doubles as the usage line that --help prints above the options.
    po::options_description options("usage: xk83t-host energy --history FILE [--from DATE --to DATE] [--csv]");
    options.add_options()
        ("history", po::value(&history)->required(), "the host's history file")
        ("from", po::value(&from), "first day, YYYY-MM-DD (default: the first day the file holds)")
        ("to", po::value(&to), "last day, YYYY-MM-DD (default: today)")
        ("csv", "comma-separated values with a heading line")
        ("help", "show this help");
    po::variables_map given;
    LocalDay first{}, last{};
    try {
        po::store(po::parse_command_line(argc, argv, options), given);
        if (given.count("help")) {
            std::cout << options << std::endl;
            return 0;
        }
        po::notify(given);
        if (!from.empty())
            first = parse_local_day(from);
        // Without --to the last day is today on the local clock; the days are compared by their
        // start times.
        last = to.empty() ? local_day(std::time(nullptr)) : parse_local_day(to);
        if (!from.empty() && last.start < first.start)
            throw std::invalid_argument("--to is before --from");
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host energy: " << e.what() << "\n(xk83t-host energy --help lists the options)" << std::endl;
        return 2;
    }
    try {
        auto file = open_history_for_reading(history);
        // Without --from, no first day name is passed, and the earliest day is then taken from
        // what comes back.
        std::vector<EnergyDay> days = file->energy.days(from.empty() ? std::string() : first.name, last.name);
        if (from.empty() && !days.empty()) {
            // The earliest day is found by start time rather than by the order days() returns them
            // in.
            first = days.front().day;
            for (const EnergyDay& d : days)
                if (d.day.start < first.start)
                    first = d.day;
        }
        // With no days at all there are no rows, not even empty ones.
        if (!days.empty())
            days = with_missing_days(days, first, last);
        const std::time_t now = std::time(nullptr);
        const bool csv = given.count("csv") > 0;
        if (csv)
            std::cout << "device,meter,day,energy,first_reading,last_reading,readings,marks\n";
        for (const EnergyDay& d : days) {
            const bool read = d.readings > 0;
            const auto energy = d.energy();
            // The figure stays blank when there are no readings or energy() gives no value; the
            // table shows such a day as "-".
            const std::string figure = read && energy ? number(*energy) : std::string();
            // Marks depend on the current time, so the same file can print differently later.
            const std::string marks = read ? d.marks(now) : std::string("no readings");
            if (csv)
                std::cout << d.data_id << ',' << csv_field(d.meter) << ',' << d.day.name << ',' << figure << ','
                          << (read ? number(d.first_value) : "") << ',' << (read ? number(d.last_value) : "") << ','
                          << d.readings << ',' << csv_field(marks) << '\n';
            else
                std::cout << "device " << d.data_id << "  " << d.meter << "  " << d.day.name << "  "
                          << (figure.empty() ? std::string("-") : figure) << "  (" << d.readings
                          << " readings)" << (marks.empty() ? std::string() : "  " + marks) << '\n';
        }
        std::cout << std::flush;
    } catch (const std::exception& e) {
        std::cerr << "xk83t-host energy: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace xk83t_host
