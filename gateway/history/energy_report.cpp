/*
 * Builds the shown energy report from ledger rows: every day from the range start to last, with an
 * empty row for each meter that has any row in the range. It then formats each day's figures as
 * text and as a CSV line.
 */
#include "energy_report.h"

#include <map>
#include <sstream>

namespace xk83t_host {

namespace {

std::string number(double value)
{
    std::ostringstream text;
    text.precision(10);
    text << value;
    return text.str();
}

std::string csv_field(const std::string& text)
{
    // Only fields holding a comma, quote or newline are quoted, with each inner quote doubled.
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::vector<EnergyDay> with_missing_days(const std::vector<EnergyDay>& found, const LocalDay& from, const LocalDay& to)
{
    std::map<std::pair<unsigned, std::string>, std::map<std::string, EnergyDay>> by_meter;
    for (const EnergyDay& d : found)
        by_meter[{d.data_id, d.meter}][d.day.name] = d;
    std::vector<EnergyDay> all;
    for (auto& [meter, days] : by_meter) {
        // Steps by local_day(day.end) rather than by adding 86400, so 23- or 25-hour days still
        // land on each local midnight.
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

std::vector<EnergyDay> energy_report(EnergyLedger& ledger, const std::optional<LocalDay>& first, const LocalDay& last)
{
    std::vector<EnergyDay> days = ledger.days(first ? first->name : std::string(), last.name);
    if (days.empty())
        return days;
    // Without a first day, the range starts at the earliest day found; rows come sorted by device
    // and meter first, so the front row is not necessarily the earliest.
    LocalDay from = first ? *first : days.front().day;
    if (!first)
        for (const EnergyDay& d : days)
            if (d.day.start < from.start)
                from = d.day;
    return with_missing_days(days, from, last);
}

EnergyFigures energy_figures(const EnergyDay& d, std::time_t now)
{
    EnergyFigures f;
    // A filled-in missing day has zero readings and gets only this mark, never a zero figure.
    if (d.readings == 0) {
        f.marks = "no readings";
        return f;
    }
    if (const auto energy = d.energy())
        f.energy = number(*energy);
    f.first_reading = number(d.first_value);
    f.last_reading = number(d.last_value);
    f.marks = d.marks(now);
    return f;
}

std::string energy_csv_line(const EnergyDay& d, std::time_t now)
{
    const EnergyFigures f = energy_figures(d, now);
    return std::to_string(d.data_id) + ',' + csv_field(d.meter) + ',' + d.day.name + ',' + f.energy + ',' +
           f.first_reading + ',' + f.last_reading + ',' + std::to_string(d.readings) + ',' + csv_field(f.marks);
}

}  // namespace xk83t_host
