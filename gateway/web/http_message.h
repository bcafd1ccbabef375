#pragma once

// A request and a response as the web server's handlers see them, apart
// from the server that carries them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xk83t_host {

struct HttpRequest {
    std::string method;
    std::string path;   // decoded, without the query
    std::string query;  // as sent, without the "?"
    std::string body;
    std::string authorization;  // the header, when sent
    std::optional<std::string> host;    // the Host header
    std::optional<std::string> origin;  // the Origin header: the page that sent it, if a browser did
    std::string content_type;           // the header, when sent
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// {"error": message} with that status.
HttpResponse error_response(int status, const std::string& message);

// A query parameter's value, percent-decoded ("+" is a space); empty when
// it is not there.
std::string query_value(const std::string& query, const std::string& name);
bool has_query_value(const std::string& query, const std::string& name);

// A URL's path percent-decoded ("+" stays); nothing when it is not
// decoded to text a path may hold (a NUL).
std::optional<std::string> decoded_path(const std::string& raw);

// The reason phrase for a status code.
const char* status_text(int status);

}  // namespace xk83t_host
