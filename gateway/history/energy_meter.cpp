#include "energy_meter.h"

namespace xk83t_host {

namespace {

// The display document names each meter's counter "<meter>有功电能" (active
// energy), the incoming lines' with a dash before it.
constexpr std::string_view kEnergyCounterSuffix = "有功电能";

}  // namespace

bool is_energy_counter(std::string_view member)
{
    return member.size() > kEnergyCounterSuffix.size() &&
           member.substr(member.size() - kEnergyCounterSuffix.size()) == kEnergyCounterSuffix;
}

std::optional<std::string> energy_meter(std::string_view member)
{
    if (!is_energy_counter(member))
        return std::nullopt;
    std::string meter(member.substr(0, member.size() - kEnergyCounterSuffix.size()));
    if (!meter.empty() && meter.back() == '-')
        meter.pop_back();
    return meter;
}

}  // namespace xk83t_host
