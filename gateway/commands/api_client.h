#pragma once

// One plain HTTP/1.1 request to a running gateway's own API, for the
// commands that act through it (write): one request per connection, its
// answer read until the server closes it.

#include <string>

namespace xk83t_host {

struct ApiAnswer {
    int status = 0;
    std::string body;
};

// host is an address (IPv4 or IPv6) or a name; token goes in
// Authorization: Bearer. Throws std::runtime_error when the gateway cannot
// be reached or answers no HTTP.
ApiAnswer api_request(const std::string& host, int port, const std::string& method, const std::string& target,
                      const std::string& token, const std::string& body = {});

}  // namespace xk83t_host
