/*
 * Looks up and enforces the bounds in kOptionRanges, either for one value named by the caller or
 * for every ranged option in a parsed command line.
 */
#include "option_ranges.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

std::string number_text(double value)
{
    // Fractions, and values of 1e15 or more in size, use ordinary stream formatting, which keeps
    // the cast to long long within range.
    std::ostringstream text;
    // Whole numbers in full: "1000000000", not "1e+09".
    if (std::floor(value) == value && std::abs(value) < 1e15)
        text << static_cast<long long>(value);
    else
        text << value;
    return text.str();
}

// The value as a number, whatever type the option was declared with.
bool number_of(const boost::any& value, double& number)
{
    // An option declared with any type other than int or double is skipped by check_option_ranges.
    if (const int* i = boost::any_cast<int>(&value)) {
        number = *i;
        return true;
    }
    if (const double* d = boost::any_cast<double>(&value)) {
        number = *d;
        return true;
    }
    return false;
}

}  // namespace

const OptionRange* option_range(const std::string& flag)
{
    for (const OptionRange& range : kOptionRanges)
        if (flag == range.flag)
            return &range;
    return nullptr;
}

// An empty name makes the message start with "must be".
void check_option_range(const OptionRange& range, double value, const std::string& name)
{
    // Written so that NaN is refused too.
    if (!(value >= range.least && value <= range.most))
        throw std::invalid_argument(name + (name.empty() ? "" : " ") + "must be from " + number_text(range.least) + " to " +
                                    number_text(range.most) + " " + range.unit + ", not " + number_text(value));
}

void check_option_ranges(const po::variables_map& given)
{
    for (const OptionRange& range : kOptionRanges) {
        const auto found = given.find(range.flag);
        double value = 0;
        // Absent and defaulted values are skipped, so only what was given, or stored from a file
        // as if typed, is checked.
        if (found == given.end() || found->second.defaulted() || !number_of(found->second.value(), value))
            continue;
        check_option_range(range, value, std::string("--") + range.flag);
    }
}

}  // namespace xk83t_host
