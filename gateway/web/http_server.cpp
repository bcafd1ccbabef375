#include "http_server.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <cstring>
#include <stdexcept>

namespace xk83t_host {

namespace {

// How long a live stream may stay silent: proxies and browsers drop a
// connection that says nothing for long.
constexpr std::chrono::seconds kStreamKeepAlive{10};
// What a browser waits before it reconnects a lost stream.
constexpr int kStreamRetryMs = 2000;

const char* const kCommonHeaders =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'\r\n"
    "Connection: close\r\n";

bool write_all(mg_connection* c, const std::string& text)
{
    return text.empty() || mg_write(c, text.data(), text.size()) == static_cast<int>(text.size());
}

void send(mg_connection* c, const HttpResponse& r, bool head)
{
    std::string header = "HTTP/1.1 " + std::to_string(r.status) + " " + status_text(r.status) +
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
    return 1;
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

HttpServer::HttpServer(const HttpSettings& settings)
    : settings_(settings),
      api_(state_, ApiSettings{settings.token, !is_loopback(settings.address)}),
      limiter_(settings.requests_per_second, settings.request_burst)
{
    in_addr v4{};
    in6_addr v6{};
    const std::string address = settings.address == "localhost" ? "127.0.0.1" : settings.address;
    if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        throw std::runtime_error("--http: \"" + settings.address + "\" is not an IP address");
    if (settings.port < 0 || settings.port > 65535)
        throw std::runtime_error("--http: no port " + std::to_string(settings.port));
    mg_init_library(0);
    const std::string ports = listening_port(settings);
    const std::string workers = std::to_string(settings.workers);
    const char* options[] = {"listening_ports", ports.c_str(),
                             "num_threads", workers.c_str(),
                             "request_timeout_ms", "10000",
                             "enable_keep_alive", "no",
                             "max_request_size", "16384",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = quiet_log;
    context_ = mg_start(&callbacks, this, options);
    if (!context_) {
        mg_exit_library();
        throw std::runtime_error("--http: cannot listen on " + ports + " (in use, or not this machine's address)");
    }
    mg_set_request_handler(context_, "**", &HttpServer::on_request, this);
    mg_server_port bound[4]{};
    const int n = mg_get_server_ports(context_, 4, bound);
    port_ = n > 0 ? bound[0].port : settings.port;
}

HttpServer::~HttpServer()
{
    state_.close();
    mg_stop(context_);
    mg_exit_library();
}

std::string HttpServer::url() const
{
    const bool v6 = settings_.address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + settings_.address + "]" : settings_.address) + ":" + std::to_string(port_) + "/";
}

int HttpServer::on_request(mg_connection* connection, void* self)
{
    return static_cast<HttpServer*>(self)->serve(connection);
}

int HttpServer::serve(mg_connection* c)
{
    const mg_request_info* info = mg_get_request_info(c);
    const bool head = std::strcmp(info->request_method, "HEAD") == 0;
    HttpResponse refused;
    if (!limiter_.allow(info->remote_addr)) {
        refused = error_response(429, "too many requests; try again in a moment");
        refused.headers.push_back({"Retry-After", "1"});
        send(c, refused, head);
        return 429;
    }
    HttpRequest request;
    request.method = info->request_method;
    request.path = info->local_uri ? info->local_uri : "/";
    request.query = info->query_string ? info->query_string : "";
    if (const char* auth = mg_get_header(c, "Authorization"))
        request.authorization = auth;
    if (request.path == "/events") {
        if (request.method != "GET") {
            send(c, error_response(405, request.method + " is not allowed on /events"), head);
            return 405;
        }
        return stream_events(c);
    }
    if (info->content_length > static_cast<long long>(settings_.max_body)) {
        send(c, error_response(413, "the body is longer than " + std::to_string(settings_.max_body) + " bytes"),
             head);
        return 413;
    }
    char buffer[1024];
    int got;
    while ((got = mg_read(c, buffer, sizeof buffer)) > 0) {
        request.body.append(buffer, static_cast<std::size_t>(got));
        if (request.body.size() > settings_.max_body) {
            send(c, error_response(413, "the body is longer than " + std::to_string(settings_.max_body) + " bytes"),
                 head);
            return 413;
        }
    }
    const HttpResponse response = api_.handle(request);
    send(c, response, head);
    return response.status;
}

int HttpServer::stream_events(mg_connection* c)
{
    struct Slot {
        std::atomic<int>& open;
        ~Slot() { --open; }
    } slot{streams_};
    if (++streams_ > settings_.max_streams) {
        HttpResponse busy = error_response(503, "too many live streams open");
        busy.headers.push_back({"Retry-After", "5"});
        send(c, busy, false);
        return 503;
    }
    unsigned long seen = state_.last_seq();
    if (const char* last = mg_get_header(c, "Last-Event-ID")) {
        char* end = nullptr;
        const unsigned long resumed = std::strtoul(last, &end, 10);
        if (end && *end == '\0' && resumed <= seen)
            seen = resumed;
    }
    const std::string header = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n") +
                               kCommonHeaders + "\r\nretry: " + std::to_string(kStreamRetryMs) + "\n\n" +
                               "event: hello\ndata: {\"seq\":" + std::to_string(seen) + "}\n\n";
    if (!write_all(c, header))
        return 200;
    while (!state_.closed()) {
        const std::vector<LiveEvent> events = state_.events_after(seen, kStreamKeepAlive);
        std::string text;
        for (const LiveEvent& e : events) {
            text += "id: " + std::to_string(e.seq) + "\nevent: " + e.name + "\ndata: " + e.data + "\n\n";
            seen = e.seq;
        }
        if (text.empty())
            text = ": still here\n\n";
        if (!state_.closed() && !write_all(c, text))
            break;
    }
    return 200;
}

}  // namespace xk83t_host
