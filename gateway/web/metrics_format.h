#pragma once

// The pieces of Prometheus' text exposition format every family is written
// with: a family's HELP and TYPE lines, a label value, a sample value.

#include <ostream>
#include <string>

namespace xk83t_host {

void metric_family(std::ostream& out, const char* name, const char* type, const std::string& help);
// A label value with backslash, quote and newline escaped.
std::string metric_label(const std::string& value);
// The shortest text that reads back as the same double; NaN, +Inf, -Inf.
std::string metric_number(double value);

}  // namespace xk83t_host
