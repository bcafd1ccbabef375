#pragma once

// What a request must carry before the server acts on it, so that a page
// elsewhere cannot act through the operator's browser: a Host the server
// answers to (a name that resolves to it only by DNS rebinding is refused),
// and for a request that changes something an Origin that is the server's
// own or allowed, and a JSON body, which a page elsewhere cannot send
// without asking first.

#include "web/http_message.h"

#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

struct RequestRules {
    // The address the server listens on; "0.0.0.0" and "::" mean every
    // address of this machine.
    std::string listen_address = "127.0.0.1";
    // Names the server also answers to (--http-host-name), in lower case.
    std::vector<std::string> host_names;
    // Origins besides its own whose pages may use the API
    // (--http-allow-origin), as checked_origin gives them.
    std::vector<std::string> allowed_origins;
};

// The refusal for a request that breaks a rule; nothing when it may go on.
std::optional<HttpResponse> refusal(const RequestRules& rules, const HttpRequest& request);

// The answer to OPTIONS, a browser asking before a cross-origin request:
// 204 with what an allowed origin may send, 403 for any other.
HttpResponse preflight(const RequestRules& rules, const HttpRequest& request);

// The headers that let a page of an allowed origin read the response;
// none for any other.
std::vector<std::pair<std::string, std::string>> cross_origin_headers(const RequestRules& rules,
                                                                      const HttpRequest& request);

// An origin as the user gives it (scheme://host[:port]), in lower case;
// throws std::invalid_argument.
std::string checked_origin(const std::string& text);
// A host name as the user gives it, in lower case; throws std::invalid_argument.
std::string checked_host_name(const std::string& text);

}  // namespace xk83t_host
