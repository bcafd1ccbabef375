/*
 * Runs the civetweb web server and hands each request to HttpApi. serve applies its checks in
 * order: a per-address rate limit, a per-address connection slot, a NUL check on path and query,
 * request_rules' refusal, an OPTIONS preflight, the /events stream, and then body size and read
 * time before HttpApi::handle. Every answer goes through send, which adds the common headers, and
 * the cross-origin headers are added on the way. stream_events holds a global and a per-address
 * stream count and writes LiveState events until the state closes. The destructor closes the state
 * before stopping civetweb, so stream loops see it and return.
 */
#include "http_server.h"

#include "shared/outside_text.h"

#include <civetweb.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace xk83t_host {

namespace {

// How long a live stream may stay silent: proxies and browsers drop a
// connection that says nothing for long.
constexpr std::chrono::seconds kStreamKeepAlive{10};
// What a browser waits before it reconnects a lost stream.
constexpr int kStreamRetryMs = 2000;
// How long a client may take to send its request head, and then at most
// that again for its body: a client that sends slowly holds a worker, and
// lets go of it by then.
constexpr int kRequestReadMs = 10000;
constexpr std::chrono::milliseconds kBodyReadTime{kRequestReadMs};
// civetweb's own error messages are cut to this many bytes.
constexpr std::size_t kLongestServerMessage = 200;

// "Connection: close" matches "enable_keep_alive" set to "no" below: each connection serves
// exactly one request.
const char* const kCommonHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'\r\n"
    "Connection: close\r\n";

bool write_all(mg_connection* c, const std::string& text)
{
    // Succeeds on empty text, and otherwise only when mg_write reports every byte written.
    return text.empty() || mg_write(c, text.data(), text.size()) == static_cast<int>(text.size());
}

// For HEAD the header still gives the body's real Content-Length, but the body is not sent. The
// body is also skipped when the header could not be written in full.
void send(mg_connection* c, const HttpResponse& r, bool head)
{
    const char* reason = status_text(r.status);
    std::string header = "HTTP/1.1 " + std::to_string(r.status) + " " + (*reason ? reason : "Error") +
                         "\r\nContent-Type: " + r.content_type +
                         "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n" + kCommonHeaders;
    for (const auto& [name, value] : r.headers)
        header += name + ": " + value + "\r\n";
    header += "\r\n";
    if (write_all(c, header) && !head)
        write_all(c, r.body);
}

std::string listening_port(const HttpSettings& s)
{
    const std::string address = s.address == "localhost" ? "127.0.0.1" : s.address;
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(s.port);
}

int quiet_log(const mg_connection*, const char*)
{
    // Returning nonzero tells civetweb the message is handled, so civetweb prints nothing itself.
    return 1;
}

std::optional<std::string> header_value(mg_connection* c, const char* name)
{
    const char* value = mg_get_header(c, name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

bool is_loopback(const std::string& address)
{
    if (address == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// mg_check_feature's bit for IPv6 (civetweb.h documents the bits by number).
constexpr unsigned kCivetwebFeatureIpv6 = 8;

bool web_server_has_ipv6()
{
    return mg_check_feature(kCivetwebFeatureIpv6) != 0;
}

// The API is told it is served beyond loopback whenever the address is not a loopback one, which
// makes the token rules apply to state changes.
HttpServer::HttpServer(const HttpSettings& settings)
    : settings_(settings),
      api_(state_, ApiSettings{settings.token, !is_loopback(settings.address)}, settings.submit_write),
      limiter_(settings.requests_per_second, settings.request_burst),
      rules_{settings.address, settings.host_names, settings.allowed_origins}
{
    in_addr v4{};
    in6_addr v6{};
    const std::string address = settings.address == "localhost" ? "127.0.0.1" : settings.address;
    // Only literal IP addresses are accepted here, with "localhost" as the one name, mapped as in
    // listening_port.
    if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        throw std::runtime_error("--http: \"" + settings.address + "\" is not an IP address");
    if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && !web_server_has_ipv6())
        throw std::runtime_error("--http: " + settings.address +
                                 " is an IPv6 address, and this host's web server library (civetweb) is built "
                                 "without IPv6; give an IPv4 address such as 127.0.0.1");
    if (settings.port < 0 || settings.port > 65535)
        throw std::runtime_error("--http: no port " + std::to_string(settings.port));
    // Each mg_init_library is paired with mg_exit_library, both on the failure path below and in
    // the destructor.
    mg_init_library(0);
    const std::string ports = listening_port(settings);
    const std::string workers = std::to_string(settings.workers);
    const std::string read_ms = std::to_string(kRequestReadMs);
    const char* options[] = {"listening_ports", ports.c_str(),
                             "num_threads", workers.c_str(),
                             "request_timeout_ms", read_ms.c_str(),
                             "enable_keep_alive", "no",
                             "max_request_size", "16384",
                             // Cross-origin requests are this server's to judge
                             // (request_rules), never allowed to all.
                             "access_control_allow_origin", "",
                             // Paths are decoded here, so that a %00 is seen.
                             "decode_url", "no",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = quiet_log;
    callbacks.http_error = &HttpServer::on_http_error;
    context_ = mg_start(&callbacks, this, options);
    if (!context_) {
        mg_exit_library();
        throw std::runtime_error("--http: cannot listen on " + ports + " (in use, or not this machine's address)");
    }
    mg_set_request_handler(context_, "**", &HttpServer::on_request, this);
    mg_server_port bound[4]{};
    // port_ is the first port civetweb reports bound, or the configured one when it reports none.
    const int n = mg_get_server_ports(context_, 4, bound);
    port_ = n > 0 ? bound[0].port : settings.port;
}

HttpServer::~HttpServer()
{
    // Closing the state first lets each stream_events loop end, so the workers it holds are free
    // when mg_stop shuts down.
    state_.close();
    mg_stop(context_);
    mg_exit_library();
}

std::string HttpServer::url() const
{
    // The configured address is used as given, so "localhost" stays "localhost" in the URL.
    const bool v6 = settings_.address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + settings_.address + "]" : settings_.address) + ":" + std::to_string(port_) + "/";
}

int HttpServer::on_request(mg_connection* connection, void* self)
{
    // self is the this pointer given to mg_set_request_handler.
    return static_cast<HttpServer*>(self)->serve(connection);
}

// civetweb's own answer to a request it cannot read repeats parts of the
// request line, CR and LF included, in its status line and text; this one
// says what went wrong with nothing a client sent left raw.
int HttpServer::on_http_error(mg_connection* c, int status, const char* message)
{
    // A null message is taken as empty, the text is cut to kLongestServerMessage bytes, and then
    // it is passed through terminal_text before it is sent.
    std::string said = message ? message : "";
    if (said.size() > kLongestServerMessage)
        said.resize(kLongestServerMessage);
    send(c, error_response(status, "the request cannot be served: " + terminal_text(said)), false);
    // Returning 0 tells civetweb this callback has sent the answer.
    return 0;
}

int HttpServer::serve(mg_connection* c)
{
    const mg_request_info* info = mg_get_request_info(c);
    const std::string address = info->remote_addr;
    HttpRequest request;
    request.method = info->request_method;
    request.query = info->query_string ? info->query_string : "";
    request.host = header_value(c, "Host");
    request.origin = header_value(c, "Origin");
    request.content_type = header_value(c, "Content-Type").value_or("");
    request.authorization = header_value(c, "Authorization").value_or("");
    const bool head = request.method == "HEAD";
    // Each answer gets the cross-origin headers for this request and sends no body for HEAD. Its
    // status is returned to civetweb as the handler's result.
    const auto answer = [&](HttpResponse r) {
        for (auto& h : cross_origin_headers(rules_, request))
            r.headers.push_back(std::move(h));
        send(c, r, head);
        return r.status;
    };
    // The rate limit is checked before a connection slot is taken, so a refused request holds no
    // slot.
    if (!limiter_.allow(address)) {
        HttpResponse refused = error_response(429, "too many requests; try again in a moment");
        refused.headers.push_back({"Retry-After", "1"});
        return answer(refused);
    }
    // Held from here until the answer is written: a client that sends its
    // body or reads its answer slowly holds a worker meanwhile.
    const AddressSlot connection(connections_, address, settings_.max_connections_per_address);
    if (!connection.taken()) {
        HttpResponse refused = error_response(429, "too many connections from " + address + " at once");
        refused.headers.push_back({"Retry-After", "1"});
        return answer(refused);
    }
    const std::optional<std::string> path = decoded_path(info->local_uri ? info->local_uri : "/");
    // The query is not decoded here, so its raw text is searched for "%00" instead.
    if (!path || request.query.find("%00") != std::string::npos)
        return answer(error_response(400, "the URL holds a NUL (%00)"));
    request.path = *path;
    if (const std::optional<HttpResponse> refused = refusal(rules_, request))
        return answer(*refused);
    // OPTIONS reaches preflight only after refusal has passed the request.
    if (request.method == "OPTIONS")
        return answer(preflight(rules_, request));
    if (request.path == "/events") {
        if (request.method != "GET")
            return answer(error_response(405, request.method + " is not allowed on /events"));
        // The stream is served before any body is read, and its answer is written by stream_events
        // itself, not through answer.
        return stream_events(c, request);
    }
    const HttpResponse too_long =
        error_response(413, "the body is longer than " + std::to_string(settings_.max_body) + " bytes");
    // A declared Content-Length over the limit is refused at once. The running size check below
    // covers a body whose length is not declared.
    if (info->content_length > static_cast<long long>(settings_.max_body))
        return answer(too_long);
    const auto deadline = std::chrono::steady_clock::now() + kBodyReadTime;
    char buffer[1024];
    int got;
    while ((got = mg_read(c, buffer, sizeof buffer)) > 0) {
        request.body.append(buffer, static_cast<std::size_t>(got));
        if (request.body.size() > settings_.max_body)
            return answer(too_long);
        // The deadline is checked after each chunk, so a slow body is cut off at the first chunk
        // that arrives past the 10 s.
        if (std::chrono::steady_clock::now() > deadline)
            return answer(error_response(408, "the body took longer than " + std::to_string(kRequestReadMs / 1000) +
                                                  " s to arrive"));
    }
    // A read error, or fewer bytes than Content-Length declared, gives 400.
    if (got < 0 || (info->content_length > 0 && request.body.size() < static_cast<std::size_t>(info->content_length)))
        return answer(error_response(400, "the body ended before its Content-Length"));
    return answer(api_.handle(request));
}

int HttpServer::stream_events(mg_connection* c, const HttpRequest& request)
{
    const std::string address = mg_get_request_info(c)->remote_addr;
    // The per-address slot is taken before the global count, and both are released when the
    // function returns, on every path.
    const AddressSlot mine(address_streams_, address, settings_.max_streams_per_address);
    struct Slot {
        std::atomic<int>& open;
        ~Slot() { --open; }
    } slot{streams_};
    // The count is raised before it is compared, and Slot lowers it again on any return. Example:
    // with max_streams 8, a ninth stream sees 9, gets 503, and leaves the count at 8.
    const bool too_many = ++streams_ > settings_.max_streams;
    if (too_many || !mine.taken()) {
        HttpResponse busy = too_many ? error_response(503, "too many live streams open")
                                     : error_response(429, "too many live streams from " + address);
        busy.headers.push_back({"Retry-After", "5"});
        for (auto& h : cross_origin_headers(rules_, request))
            busy.headers.push_back(std::move(h));
        send(c, busy, false);
        return busy.status;
    }
    // A new client starts from the current sequence and gets only later events. A Last-Event-ID is
    // used only when it is all digits and not beyond that sequence; otherwise it is ignored.
    unsigned long seen = state_.last_seq();
    if (const char* last = mg_get_header(c, "Last-Event-ID")) {
        char* end = nullptr;
        const unsigned long resumed = std::strtoul(last, &end, 10);
        if (end && *end == '\0' && resumed <= seen)
            seen = resumed;
    }
    std::string allowed;
    for (const auto& [name, value] : cross_origin_headers(rules_, request))
        allowed += name + ": " + value + "\r\n";
    // The stream has no Content-Length and ends when the connection closes. "retry" sets the
    // browser's reconnect wait, and the first "hello" event tells the client its starting
    // sequence.
    const std::string header = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n") +
                               kCommonHeaders + allowed + "\r\nretry: " + std::to_string(kStreamRetryMs) + "\n\n" +
                               "event: hello\ndata: {\"seq\":" + std::to_string(seen) + "}\n\n";
    if (!write_all(c, header))
        return 200;
    while (!state_.closed()) {
        // events_after waits up to kStreamKeepAlive for new events; when none arrive, a comment
        // line is sent so the connection is never silent for longer than that.
        const std::vector<LiveEvent> events = state_.events_after(seen, kStreamKeepAlive);
        std::string text;
        for (const LiveEvent& e : events) {
            text += "id: " + std::to_string(e.seq) + "\nevent: " + e.name + "\ndata: " + e.data + "\n\n";
            seen = e.seq;
        }
        if (text.empty())
            text = ": still here\n\n";
        // Once the state is closed nothing more is written; a failed write means the client is
        // gone and ends the stream.
        if (!state_.closed() && !write_all(c, text))
            break;
    }
    return 200;
}

}  // namespace xk83t_host
