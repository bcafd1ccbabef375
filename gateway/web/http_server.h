#pragma once

// The host's web server (civetweb): the page, the API, the metrics and the
// live stream, on its own worker threads. The polling thread only publishes
// into the server's LiveState; a slow or stuck client holds a worker, never
// a cycle.

#include "live/live_state.h"
#include "web/http_api.h"
#include "web/rate_limiter.h"

#include <atomic>
#include <memory>
#include <string>

struct mg_context;
struct mg_connection;

namespace xk83t_host {

struct HttpSettings {
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address, or localhost
    int port = 0;                        // 0: any free port
    std::string token;                   // empty: none
    std::size_t max_body = 4096;
    double requests_per_second = 50;
    double request_burst = 200;
    int workers = 12;
    // Live streams open at once; each holds a worker.
    int max_streams = 6;
};

// Whether the address reaches only this machine.
bool is_loopback(const std::string& address);

class HttpServer {
public:
    // Listens at once; throws std::runtime_error when it cannot.
    explicit HttpServer(const HttpSettings& settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    LiveState& state() { return state_; }
    int port() const { return port_; }
    // http://ADDRESS:PORT/
    std::string url() const;

private:
    static int on_request(mg_connection* connection, void* self);
    int serve(mg_connection* connection);
    int stream_events(mg_connection* connection);

    HttpSettings settings_;
    LiveState state_;
    HttpApi api_;
    RateLimiter limiter_;
    std::atomic<int> streams_{0};
    mg_context* context_ = nullptr;
    int port_ = 0;
};

}  // namespace xk83t_host
