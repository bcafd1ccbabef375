/*
 * Turns the raw parts of a request into the text handlers use, and builds error answers. decode
 * does the percent-decoding; find_value walks the query one "&"-separated pair at a time, and both
 * query_value and has_query_value go through it. decoded_path decodes the path without treating
 * "+" as a space and refuses a result that holds a NUL. status_text gives the reason phrase the
 * server writes into its status line.
 */
#include "http_message.h"

#include "shared/json_text.h"

namespace xk83t_host {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A "%" is decoded only when two hex digits follow it; "%4" or "%zz" are kept as they are.
// Example: "a%2Fb+c" gives "a/b c", or "a/b+c" when plus_is_space is false.
std::string decode(const std::string& text, bool plus_is_space = true)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plus_is_space) {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The raw value of name; false when absent.
bool find_value(const std::string& query, const std::string& name, std::string& value)
{
    // The first pair whose decoded name matches wins. Because the loop runs while at <= size, an
    // empty query or a trailing "&" still yields one empty pair.
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        // The name is decoded before it is compared, so "a%62=1" is found as "ab".
        if (decode(pair.substr(0, equals)) == name) {
            // A pair without "=" counts as present with an empty value: "flag" makes
            // has_query_value true and query_value "".
            value = equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1));
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

HttpResponse error_response(int status, const std::string& message)
{
    Json::Value body(Json::objectValue);
    body["error"] = message;
    HttpResponse response;
    response.status = status;
    response.body = json_text(body);
    return response;
}

std::string query_value(const std::string& query, const std::string& name)
{
    std::string value;
    find_value(query, name, value);
    return value;
}

bool has_query_value(const std::string& query, const std::string& name)
{
    std::string value;
    return find_value(query, name, value);
}

std::optional<std::string> decoded_path(const std::string& raw)
{
    std::string path = decode(raw, false);
    // A "%00" in the raw path decodes to a NUL byte; such a path is refused here rather than
    // handed on.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

const char* status_text(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Codes not listed give "", and send then writes "Error" as the phrase.
    default: return "";
    }
}

}  // namespace xk83t_host
