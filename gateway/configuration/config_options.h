#pragma once

// The `poll` options a host configuration file may also give, as top-level
// keys named like the flag with '_' for '-' ("interval-ms" is
// "interval_ms"). A flag given on the command line wins over the file. An
// option reaches the file by a row in the table in config_options.cpp.

#include <boost/program_options.hpp>

#include <json/value.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace xk83t_host {

std::set<std::string> config_option_keys();

// The options the file gives that the command line left at their defaults,
// stored into `given` as if they had been typed, and `given` notified.
// Throws std::runtime_error naming the file and the key.
void store_config_options(const std::string& path, const std::map<std::string, Json::Value>& options,
                          const boost::program_options::options_description& described,
                          boost::program_options::variables_map& given);

}  // namespace xk83t_host
