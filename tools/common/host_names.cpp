/*
 * Checks with getaddrinfo that a host name or address resolves, and formats HOST:PORT for
 * messages, putting any host that contains a colon in brackets as IPv6.
 */
#include "host_names.h"

#include <netdb.h>
#include <stdexcept>
#include <sys/socket.h>

namespace xk83t_tools {

void require_resolvable_host(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // The result list is freed before any throw, whether or not resolving succeeded.
    if (found)
        freeaddrinfo(found);
    if (rc != 0)
        throw std::invalid_argument("cannot resolve the host \"" + host + "\": " + gai_strerror(rc));
}

std::string host_port_text(const std::string& host, int port)
{
    // For example, "::1" and 8080 give "[::1]:8080", while "localhost" and 8080 give
    // "localhost:8080".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace xk83t_tools
