#pragma once

// The display document's members as Prometheus families: one family per
// quantity, in base units, with the cabinet's dimensions (side, feeder,
// pole) as labels. One table maps every member to its family.

#include "shared/document_reading.h"

#include <ostream>
#include <vector>

namespace xk83t_host {

struct DeviceDocument {
    unsigned data_id;
    const DocumentReading* document;  // the latest completed cycle's; never null
};

// Every family of the table, then xk83t_feeder_in_use and xk83t_device_info,
// for these devices.
void write_member_families(std::ostream& out, const std::vector<DeviceDocument>& devices);

}  // namespace xk83t_host
