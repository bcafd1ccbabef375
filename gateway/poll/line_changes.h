#pragma once

// What a reload changes about the devices, for the lines to apply between
// their cycles.

#include "configuration/host_config.h"

#include <map>
#include <vector>

namespace xk83t_host {

// The text of an alarm cleared because its device left the configuration.
constexpr const char* kRemovedDeviceReason = "device removed from the configuration";

struct LineChanges {
    std::vector<unsigned> removed;
    // Of those removed, the ones not started again on any line: their
    // alarms close, since no evaluation will ever end them. A device that
    // moves keeps its alarms.
    std::vector<unsigned> left;
    std::map<unsigned, HostTables> tables;  // for devices that stay
    std::vector<DeviceConfig> added;

    bool empty() const { return removed.empty() && tables.empty() && added.empty(); }
};

}  // namespace xk83t_host
