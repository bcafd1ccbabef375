/*
 * Writes the text pieces of Prometheus' exposition format: HELP and TYPE lines, escaped label
 * values, and sample numbers with the format's own spellings for NaN and the infinities.
 */
#include "metrics_format.h"

#include "shared/json_text.h"

#include <cmath>

namespace xk83t_host {

void metric_family(std::ostream& out, const char* name, const char* type, const std::string& help)
{
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

std::string metric_label(const std::string& value)
{
    std::string out;
    for (char c : value) {
        // Backslash comes first among the cases so escapes added for quotes and newlines are not
        // escaped again.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string metric_number(double value)
{
    if (std::isnan(value))
        return "NaN";
    // Infinities are handled before the general path, so 1/0.0 gives "+Inf".
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    return shortest_number_text(value);
}

}  // namespace xk83t_host
