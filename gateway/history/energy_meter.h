#pragma once

// Which display document members are energy counters, and of which meter.

#include <optional>
#include <string>
#include <string_view>

namespace xk83t_host {

// The meter whose counter a document member is ("A01有功电能": "A01",
// "A路进线-有功电能": "A路进线"); nothing for any other member.
std::optional<std::string> energy_meter(std::string_view member);
bool is_energy_counter(std::string_view member);

}  // namespace xk83t_host
