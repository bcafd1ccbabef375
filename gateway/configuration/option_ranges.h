#pragma once

// The range each number the user gives the host must lie in, one row per
// option: a wait, a count or a period outside it is refused at start,
// naming the flag on the command line or the key in the configuration file.
// Every wait is bounded so that a stop or a reload never waits on a number
// that was typed wrong.

#include <boost/program_options.hpp>

#include <string>

namespace xk83t_host {

struct OptionRange {
    const char* flag;  // the command line's name; the file's key has '_' for '-'
    double least;
    double most;
    const char* unit;  // as README gives it: "ms", "hours", ...
};

constexpr OptionRange kOptionRanges[] = {
    {"interval-ms", 0, 3600000, "ms"},  // an hour between cycles
    {"timeout-ms", 1, 10000, "ms"},
    {"gap-ms", 0, 1000, "ms"},
    {"quiet-ms", 0, 10000, "ms"},
    {"backoff-ms", 1, 300000, "ms"},
    {"retries", 0, 10, "tries"},
    {"offline-retry-max-s", 1, 3600, "s"},           // a device set aside is tried at least hourly
    {"keep-records-hours", 0.01, 87600, "hours"},   // ten years
    {"keep-minutes-days", 0.01, 3650, "days"},
    {"keep-energy-days", 0.01, 36500, "days"},
    {"mqtt-outbox-mb", 0.01, 1048576, "MB"},        // ten kilobytes (a few documents) to a terabyte
    {"mqtt-outbox-hours", 0.01, 87600, "hours"},
};

// The row for a flag, or null.
const OptionRange* option_range(const std::string& flag);

// Throws std::invalid_argument "NAME must be from LEAST to MOST UNIT, not
// VALUE" when value is outside the flag's range; name is how the user wrote
// it ("--gap-ms"; empty when the caller names it).
void check_option_range(const OptionRange& range, double value, const std::string& name);

// Every ranged option given on the command line (or stored from a file as
// if typed; store_config_options checks those itself, by their key).
void check_option_ranges(const boost::program_options::variables_map& given);

}  // namespace xk83t_host
