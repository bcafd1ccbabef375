#pragma once

// Energy per meter and day as it is shown: every day of the range for every
// meter seen in it (a day without readings has no figure, never a zero),
// and the CSV form.

#include "history/energy_ledger.h"

#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

constexpr const char* kEnergyCsvHeading = "device,meter,day,energy,first_reading,last_reading,readings,marks";

// From first (nothing: the first day the ledger holds) to last, both included.
std::vector<EnergyDay> energy_report(EnergyLedger& ledger, const std::optional<LocalDay>& first, const LocalDay& last);

// A day's figures as text: empty where there is none.
struct EnergyFigures {
    std::string energy;
    std::string first_reading;
    std::string last_reading;
    std::string marks;
};
EnergyFigures energy_figures(const EnergyDay& day, std::time_t now);

std::string energy_csv_line(const EnergyDay& day, std::time_t now);

}  // namespace xk83t_host
