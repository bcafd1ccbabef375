#pragma once

// The host in Prometheus' text exposition format: every numeric member of
// each device's latest document as one gauge with device and signal labels
// (kept for the dashboards made on it), the same members in families per
// quantity (metric_families.h), and the host's own counters.

#include "live/live_state.h"

#include <string>

namespace xk83t_host {

std::string metrics_text(const HostView& view);

}  // namespace xk83t_host
