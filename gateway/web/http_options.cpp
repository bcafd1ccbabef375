/*
 * Declares the --http flags for boost::program_options, then turns the collected values into
 * HttpSettings. http_settings returns nothing when --http is empty or "off", and throws if any
 * other web flag was given in that case. Otherwise it parses the address, reads the token file and
 * checks the host-name and origin lists, in that order. Each problem is thrown as
 * std::invalid_argument with the flag's name in the message.
 */
#include "http_options.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace po = boost::program_options;

namespace xk83t_host {

namespace {

std::string read_token(const std::string& path)
{
    // The whole file is read, and surrounding spaces, tabs and line ends are trimmed. Example: "
    // abc\n" gives "abc", while "ab cd" is refused because space remains inside.
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("--http-token-file: cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    std::string token = text.str();
    const auto first = token.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        throw std::invalid_argument("--http-token-file: " + path + " is empty");
    // The length runs from the first to the last non-blank character inclusive; a non-blank
    // character exists because of the check above.
    token = token.substr(first, token.find_last_not_of(" \t\r\n") - first + 1);
    if (token.find_first_of(" \t\r\n") != std::string::npos)
        throw std::invalid_argument("--http-token-file: the token is one word, on one line");
    return token;
}

// Each item of a comma-separated list, as check gives it back; the flag
// named in what check throws.
std::vector<std::string> list_of(const std::string& text, const char* flag,
                                 std::string (*check)(const std::string&))
{
    std::vector<std::string> items;
    std::size_t at = 0;
    // The loop runs while at <= size, so "a,,b" passes an empty middle item to check, and a
    // trailing comma passes an empty last item; whether these are refused is check's decision.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        try {
            items.push_back(check(text.substr(at, end - at)));
        } catch (const std::invalid_argument& e) {
            // check's message is rethrown with the flag in front, so the user sees which option
            // held the bad item.
            throw std::invalid_argument(std::string(flag) + ": " + e.what());
        }
        at = end + 1;
    }
    return items;
}

}  // namespace

po::options_description http_options(HttpOptionValues& values, const std::string& default_address)
{
    po::options_description web("Web page, API and metrics");
    auto http = po::value(&values.http);
    // With an empty default_address no default is set, and an --http left out stays "", which
    // http_settings treats as off.
    if (!default_address.empty())
        http->default_value(default_address);
    web.add_options()
        ("http", http, "serve the page, the API and /metrics on ADDRESS:PORT (off: \"off\")")
        ("http-token-file", po::value(&values.token_file),
         "a file holding the token that acknowledging needs (required to acknowledge beyond loopback)")
        ("http-host-name", po::value(&values.host_names),
         "NAME[,NAME...]: names the server answers to besides its addresses (a Host header naming "
         "anything else is refused)")
        ("http-allow-origin", po::value(&values.allowed_origins),
         "ORIGIN[,ORIGIN...]: pages of these origins (http://HOST[:PORT]) may use the API from a browser "
         "(default: only the server's own page)");
    return web;
}

HttpSettings parse_http_address(const std::string& text)
{
    HttpSettings settings;
    std::string port;
    // The bracketed form needs ":" right after "]"; the address is taken from between the
    // brackets.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("--http: \"" + text + "\" is not [IPv6]:PORT");
        settings.address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0 || text.find(':') != colon)
            throw std::invalid_argument("--http: \"" + text + "\" is not ADDRESS:PORT");
        settings.address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // At most five digits are checked before std::stoi, so it cannot overflow; "0" is accepted,
    // "65536" and "" are refused.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw std::invalid_argument("--http: \"" + port + "\" is not a port");
    settings.port = std::stoi(port);
    return settings;
}

std::optional<HttpSettings> http_settings(const HttpOptionValues& values)
{
    // "off" and an empty value both mean the server is off.
    if (values.http.empty() || values.http == "off") {
        if (!values.token_file.empty() || !values.host_names.empty() || !values.allowed_origins.empty())
            throw std::invalid_argument("--http-token-file, --http-host-name and --http-allow-origin go with --http");
        return std::nullopt;
    }
    HttpSettings settings = parse_http_address(values.http);
    if (!values.token_file.empty())
        settings.token = read_token(values.token_file);
    if (!values.host_names.empty())
        settings.host_names = list_of(values.host_names, "--http-host-name", checked_host_name);
    if (!values.allowed_origins.empty())
        settings.allowed_origins = list_of(values.allowed_origins, "--http-allow-origin", checked_origin);
    return settings;
}

}  // namespace xk83t_host
