#pragma once

// --http, --http-token-file, --http-host-name and --http-allow-origin, as
// demo and poll take them.

#include "web/http_server.h"

#include <boost/program_options.hpp>

#include <optional>
#include <string>

namespace xk83t_host {

struct HttpOptionValues {
    std::string http;
    std::string token_file;
    std::string host_names = {};       // comma-separated
    std::string allowed_origins = {};  // comma-separated
};

// default_address: what --http serves on when not given ("" : off).
boost::program_options::options_description http_options(HttpOptionValues& values, const std::string& default_address);

// ADDRESS:PORT or [IPv6]:PORT; throws std::invalid_argument.
HttpSettings parse_http_address(const std::string& text);

// Nothing when the web server is off. Throws std::invalid_argument: a bad
// address, a token file that cannot be read or is empty, a name or an
// origin that is none.
std::optional<HttpSettings> http_settings(const HttpOptionValues& values);

}  // namespace xk83t_host
