/*
 * Lets a host configuration file supply poll options. Each file value becomes a "--flag=value"
 * argument, which is parsed with the same options_description the command line uses, so it is
 * converted and validated the same way. The table below is the only list of options a file may
 * give. config_option_keys gives the loader their keys, and store_config_options expects the
 * command line already stored in given.
 */
#include "config_options.h"

#include "configuration/option_ranges.h"

#include <stdexcept>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

struct ConfigurableOption {
    const char* flag;
    bool is_switch;  // true or false in the file, no value on the command line
};

constexpr ConfigurableOption kConfigurableOptions[] = {
    {"interval-ms", false},        {"keep-records-hours", false}, {"keep-minutes-days", false},
    {"keep-energy-days", false},   {"timeout-ms", false},         {"gap-ms", false},
    {"quiet-ms", false},           {"backoff-ms", false},         {"retries", false},
    {"quiet", true},               {"log", true},                 {"strict", true},
    {"http", false},               {"http-token-file", false},    {"http-host-name", false},
    {"http-allow-origin", false},  {"offline-retry-max-s", false},
};

// Every '-' becomes '_', so "keep-records-hours" gives the file key "keep_records_hours".
std::string key_of(const char* flag)
{
    std::string key = flag;
    for (char& c : key)
        if (c == '-')
            c = '_';
    return key;
}

// Integers keep their exact digits. Other numbers go through std::to_string, so 2.5 becomes
// "2.500000". Any other value that is not text is refused.
std::string argument_text(const Json::Value& value)
{
    if (value.isString())
        return value.asString();
    if (value.isIntegral())
        return std::to_string(value.asLargestInt());
    if (value.isNumeric())
        return std::to_string(value.asDouble());
    throw std::runtime_error("must be a number");
}

}  // namespace

std::set<std::string> config_option_keys()
{
    std::set<std::string> keys;
    for (const ConfigurableOption& option : kConfigurableOptions)
        keys.insert(key_of(option.flag));
    return keys;
}

void store_config_options(const std::string& path, const std::map<std::string, Json::Value>& options,
                          const po::options_description& described, po::variables_map& given)
{
    for (const ConfigurableOption& option : kConfigurableOptions) {
        const std::string key = key_of(option.flag);
        const auto found = options.find(key);
        // A key the file lacks is skipped, and so is a flag the command line gave explicitly
        // (present and not defaulted).
        if (found == options.end() || (given.count(option.flag) && !given[option.flag].defaulted()))
            continue;
        try {
            std::vector<std::string> arguments;
            if (option.is_switch) {
                if (!found->second.isBool())
                    throw std::runtime_error("must be true or false");
                // A false switch adds no argument, so the option stays as the command line left
                // it.
                if (found->second.asBool())
                    arguments.push_back(std::string("--") + option.flag);
            } else {
                const OptionRange* range = option_range(option.flag);
                if (range && found->second.isNumeric())
                    check_option_range(*range, found->second.asDouble(), {});
                arguments.push_back(std::string("--") + option.flag + "=" + argument_text(found->second));
            }
            po::store(po::command_line_parser(arguments).options(described).run(), given);
        } catch (const std::exception& e) {
            // Type, range and parser errors are all rethrown naming the file and key, as in
            // `host.json: "retries" must be a number`.
            throw std::runtime_error(path + ": \"" + key + "\" " + e.what());
        }
    }
    po::notify(given);
}

}  // namespace xk83t_host
