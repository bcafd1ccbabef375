#pragma once

// Each display member's dead band: the least change of its value that is
// published. The configuration names a member ("A01电流": 0.1) or, with a
// leading "*", the end of members' names ("*电流": 0.1, every feeder's and
// incomer's current; "*" alone, every member). A name wins over an ending,
// a longer ending over a shorter one; a member named by neither has none.
// The cabinet's names end in their quantity, so one entry per quantity
// covers its 96 feeders.

#include "configuration/mqtt_settings.h"
#include "shared/signal_names.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xk83t_host {

class DeadBands {
public:
    DeadBands() = default;
    // Implicit: where dead bands are taken, the configuration's map is.
    DeadBands(const std::map<std::string, double>& configured);

    // 0 when the member has none. Each member's band is found once, then
    // kept: one thread's object (the publishing thread's).
    double of(SignalId id) const;
    bool empty() const { return names_.empty() && endings_.empty(); }

private:
    double find(const std::string& name) const;

    std::map<std::string, double> names_;
    std::vector<std::pair<std::string, double>> endings_;  // longest first
    mutable std::vector<double> by_id_;
    mutable std::vector<bool> found_;
};

}  // namespace xk83t_host
