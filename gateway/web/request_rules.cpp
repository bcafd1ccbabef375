/*
 * Decides whether the server answers a request. The Host header must name a configured host name,
 * the listening address, or, for a wildcard listen, one of this machine's addresses. Requests that
 * may change something must come from the server's own origin or an allowed one, and bodies must
 * be JSON. It also builds CORS preflight answers and headers, and turns origin and host-name
 * settings into the lower-case forms that is_allowed_origin and serves_host compare against.
 */
#include "request_rules.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace xk83t_host {

namespace {

constexpr const char* kMediaTypeJson = "application/json";

std::string lower(std::string text)
{
    // Passing bytes through unsigned char keeps tolower defined for bytes above 127, such as UTF-8
    // in a header.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool changes_something(const std::string& method)
{
    // Unknown methods count as changing something, so they get the origin and body checks.
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// An IPv4 or IPv6 address in binary, to compare however it was written.
struct IpAddress {
    int family = 0;
    // IPv4 fills 4 bytes and IPv6 all 16; the unused bytes stay zero so operator== can compare all
    // 16.
    unsigned char bytes[16]{};

    bool operator==(const IpAddress& o) const
    {
        return family == o.family && std::memcmp(bytes, o.bytes, sizeof bytes) == 0;
    }
};

std::optional<IpAddress> ip_address(const std::string& text)
{
    IpAddress a;
    // Only numeric forms parse: "localhost" or a name gives nullopt.
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1)
        a.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1)
        a.family = AF_INET6;
    else
        return std::nullopt;
    return a;
}

bool is_wildcard(const IpAddress& a)
{
    static const unsigned char zero[16]{};
    return std::memcmp(a.bytes, zero, sizeof zero) == 0;
}

bool is_loopback_address(const IpAddress& a)
{
    // Any 127.x.x.x is loopback for IPv4; for IPv6 only ::1 is.
    if (a.family == AF_INET)
        return a.bytes[0] == 127;
    static const unsigned char one[16]{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.bytes, one, sizeof one) == 0;
}

// Whether a is one of this machine's addresses, as its interfaces have them now.
bool is_this_machines(const IpAddress& a)
{
    ifaddrs* list = nullptr;
    // When the interface list cannot be read, the address counts as not this machine's, so the
    // Host is refused.
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        IpAddress mine;
        mine.family = i->ifa_addr->sa_family;
        // Copied from the bytes at the member's offset: a sockaddr is not
        // aligned for the wider sockaddr_in6, and ARM faults on a misaligned
        // read.
        const auto* raw = reinterpret_cast<const unsigned char*>(i->ifa_addr);
        if (mine.family == AF_INET)
            std::memcpy(mine.bytes, raw + offsetof(sockaddr_in, sin_addr), 4);
        else if (mine.family == AF_INET6)
            std::memcpy(mine.bytes, raw + offsetof(sockaddr_in6, sin6_addr), 16);
        else
            continue;
        found = mine == a;
    }
    // Reached on every path once getifaddrs succeeded, since the continues stay inside the loop.
    freeifaddrs(list);
    return found;
}

// The host of a Host header without its port, in lower case; empty when it
// is not host[:port] or [IPv6][:port].
std::string host_part(const std::string& header)
{
    std::string host;
    std::string rest;
    // Example: "[::1]:8080" gives host "::1" and rest ":8080"; "Gw:80" gives "gw".
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        if (close == std::string::npos)
            return {};
        host = header.substr(1, close - 1);
        rest = header.substr(close + 1);
    } else {
        const auto colon = header.find(':');
        host = header.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : header.substr(colon);
    }
    // Any rest must be a colon and at most five digits; ":http" or text after ']' empties the
    // result.
    if (!rest.empty() && (rest.front() != ':' || rest.size() > 6 ||
                          rest.find_first_not_of("0123456789", 1) != std::string::npos))
        return {};
    return lower(host);
}

bool serves_host(const RequestRules& rules, const std::string& header)
{
    const std::string host = host_part(header);
    if (host.empty())
        return false;
    // Configured names are checked first, then addresses.
    if (std::find(rules.host_names.begin(), rules.host_names.end(), host) != rules.host_names.end())
        return true;
    const std::string listening = rules.listen_address == "localhost" ? "127.0.0.1" : rules.listen_address;
    const std::optional<IpAddress> listen = ip_address(listening);
    if (!listen)
        return false;
    // Host "localhost" is accepted only when listening on a loopback or wildcard address.
    if (host == "localhost")
        return is_loopback_address(*listen) || is_wildcard(*listen);
    const std::optional<IpAddress> given = ip_address(host);
    if (!given)
        return false;
    // With a wildcard listen, the interfaces are read again on each such request.
    if (is_wildcard(*listen))
        return is_this_machines(*given);
    // Binary comparison, so "::1" and "0:0::1" match.
    return *given == *listen;
}

bool is_allowed_origin(const RequestRules& rules, const std::string& origin)
{
    const std::string o = lower(origin);
    return std::find(rules.allowed_origins.begin(), rules.allowed_origins.end(), o) != rules.allowed_origins.end();
}

// The origin of a page the server itself served: its scheme and the Host
// the request names. A proxy in front may have added TLS.
bool is_own_origin(const std::string& origin, const std::string& host)
{
    const std::string o = lower(origin);
    const std::string h = lower(host);
    return o == "http://" + h || o == "https://" + h;
}

// Methods whose body a page elsewhere could send as a form, were it not for
// the type it must have.
bool sends_a_body(const std::string& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

bool is_json(const std::string& content_type)
{
    // "application/json; charset=utf-8" passes: parameters are cut off, then the rest is trimmed
    // and lowered.
    return lower(trimmed(content_type.substr(0, content_type.find(';')))) == kMediaTypeJson;
}

}  // namespace

std::optional<HttpResponse> refusal(const RequestRules& rules, const HttpRequest& request)
{
    // Host is checked before the method, so even GETs are refused for a Host this server does not
    // answer to.
    if (!request.host)
        return error_response(400, "the request names no Host");
    if (!serves_host(rules, *request.host))
        return error_response(421, "this server does not answer to Host \"" + *request.host +
                                       "\"; --http-host-name names it");
    if (!changes_something(request.method))
        return std::nullopt;
    // A request with no Origin header passes this check.
    if (request.origin && !is_own_origin(*request.origin, *request.host) &&
        !is_allowed_origin(rules, *request.origin))
        return error_response(403, "a page of " + *request.origin +
                                       " may not change anything here; --http-allow-origin allows an origin");
    if (sends_a_body(request.method) && !is_json(request.content_type))
        return error_response(415, request.method + " needs Content-Type: " + kMediaTypeJson);
    return std::nullopt;
}

HttpResponse preflight(const RequestRules& rules, const HttpRequest& request)
{
    // Only listed origins get a preflight answer; the server's own origin never needs one.
    if (!request.origin || !is_allowed_origin(rules, *request.origin))
        return error_response(403, "cross-origin requests are refused; --http-allow-origin allows an origin");
    HttpResponse r;
    r.status = 204;
    r.content_type = "text/plain; charset=utf-8";
    r.headers = cross_origin_headers(rules, request);
    r.headers.push_back({"Access-Control-Allow-Methods", "GET, POST"});
    r.headers.push_back({"Access-Control-Allow-Headers", "Authorization, Content-Type"});
    return r;
}

std::vector<std::pair<std::string, std::string>> cross_origin_headers(const RequestRules& rules,
                                                                      const HttpRequest& request)
{
    std::vector<std::pair<std::string, std::string>> headers;
    // With no allowed origins, no CORS headers are sent at all.
    if (rules.allowed_origins.empty())
        return headers;
    // Caches must keep what each origin was told apart.
    headers.push_back({"Vary", "Origin"});
    if (request.origin && is_allowed_origin(rules, *request.origin))
        headers.push_back({"Access-Control-Allow-Origin", *request.origin});
    return headers;
}

std::string checked_origin(const std::string& text)
{
    const std::string o = lower(trimmed(text));
    const auto scheme_end = o.find("://");
    const std::string scheme = o.substr(0, scheme_end);
    if (scheme_end == std::string::npos || (scheme != "http" && scheme != "https"))
        throw std::invalid_argument("\"" + text + "\" is not an origin (http://HOST[:PORT] or https://...)");
    const std::string authority = o.substr(scheme_end + 3);
    // host_part checks host and port; the character check refuses paths, queries, fragments, user
    // info and whitespace.
    if (authority.empty() || host_part(authority).empty() ||
        authority.find_first_of("/?#@ \t") != std::string::npos)
        throw std::invalid_argument("\"" + text + "\" is not an origin (scheme://HOST[:PORT], no path)");
    return o;
}

std::string checked_host_name(const std::string& text)
{
    const std::string name = lower(trimmed(text));
    // 253 is the longest DNS name. Only letters, digits, dots and hyphens are allowed, so IPv6
    // literals are refused here.
    if (name.empty() || name.size() > 253 ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos ||
        name.front() == '.' || name.front() == '-')
        throw std::invalid_argument("\"" + text + "\" is not a host name");
    return name;
}

}  // namespace xk83t_host
