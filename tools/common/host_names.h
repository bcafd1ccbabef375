#pragma once

// Host names on the tools' command lines and in their configuration: a name
// or an address, IPv4 or IPv6, refused early when it does not resolve so
// that the message names it rather than a socket call's error.

#include <string>

namespace xk83t_tools {

// Throws std::invalid_argument naming host and why it does not resolve.
void require_resolvable_host(const std::string& host);

// HOST:PORT as a user would type it back; an IPv6 address in brackets.
std::string host_port_text(const std::string& host, int port);

}  // namespace xk83t_tools
