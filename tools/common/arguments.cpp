/*
 * Parses command-line values: numbers in a range, data ids, HOST:PORT pairs, register assignments
 * and parity letters. Every parser either returns a value or throws std::invalid_argument with a
 * message for the user. The host, port and register parsers pass their numeric parts through
 * parse_number.
 */
#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace xk83t_tools {

long parse_number(const std::string& text, long low, long high, const std::string& what)
{
    // strtol would skip leading blanks, so they are rejected here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        throw std::invalid_argument(what + " must be a number, not \"" + text + "\"");
    errno = 0;
    char* end = nullptr;
    // Base 0 takes a 0x prefix as hex and a leading 0 as octal, so "010" reads as 8. errno catches
    // overflow, and *end rejects trailing text.
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        throw std::invalid_argument(what + " must be a number, not \"" + text + "\"");
    if (value < low || value > high)
        throw std::invalid_argument(what + " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                                    ", not " + text);
    return value;
}

unsigned int parse_data_id(const std::string& text)
{
    // No sign, space or base prefix: strtoul would take "-1" for the largest id.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(text) > std::numeric_limits<unsigned int>::max())
        throw std::invalid_argument("the data id must be a number from 0 to " +
                                    std::to_string(std::numeric_limits<unsigned int>::max()) + ", not \"" + text + "\"");
    // The ten-digit cap above keeps stoull within range, so this conversion cannot throw.
    return static_cast<unsigned int>(std::stoull(text));
}

HostPort parse_host_port(const std::string& text)
{
    // The last colon splits host from port, so the colons of an IPv6 address stay in the host, and
    // a leading colon means an empty host.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("expected HOST:PORT, not \"" + text + "\"");
    std::string host = text.substr(0, colon);
    // An IPv6 address has colons of its own: [::1]:1502.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return {host, static_cast<int>(parse_number(text.substr(colon + 1), 0, 65535, "port"))};
}

std::pair<int, std::uint16_t> parse_register_assignment(const std::string& text)
{
    // The text splits at the first '=', and both sides must be numbers from 0 to 65535.
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        throw std::invalid_argument("expected REG=VALUE, not \"" + text + "\"");
    const int reg = static_cast<int>(parse_number(text.substr(0, equals), 0, 65535, "register"));
    const auto value = static_cast<std::uint16_t>(parse_number(text.substr(equals + 1), 0, 65535, "register value"));
    return {reg, value};
}

char parse_parity(const std::string& text)
{
    if (text.size() == 1) {
        // One letter only, upper-cased, so "e" returns 'E'.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        if (c == 'N' || c == 'E' || c == 'O')
            return c;
    }
    throw std::invalid_argument("parity must be N, E or O, not \"" + text + "\"");
}

}  // namespace xk83t_tools
