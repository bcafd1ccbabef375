#pragma once

// The host's web server (civetweb): the page, the API, the metrics and the
// live stream, on its own worker threads. The polling thread only publishes
// into the server's LiveState; a slow or stuck client holds a worker, never
// a cycle.

#include "live/live_state.h"
#include "web/address_counts.h"
#include "web/http_api.h"
#include "web/rate_limiter.h"
#include "web/request_rules.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

namespace xk83t_host {

// Whether the civetweb library this host runs on listens on IPv6 (it is a
// choice made when the library is built; Debian 12's is built without).
bool web_server_has_ipv6();

struct HttpSettings {
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address, or localhost
    int port = 0;                        // 0: any free port
    std::string token;                   // empty: none
    std::vector<std::string> host_names;       // besides its addresses (--http-host-name)
    std::vector<std::string> allowed_origins;  // pages elsewhere that may use the API (--http-allow-origin)
    std::size_t max_body = 4096;
    double requests_per_second = 50;
    double request_burst = 200;
    // Each connection holds a worker from the moment it is accepted until it
    // closes, its request head read or not (for at most 10 s): enough that
    // clients holding theirs leave the others some.
    int workers = 64;
    // Requests one address may have served at once (sending a body,
    // reading an answer, a live stream); one beyond that is refused.
    int max_connections_per_address = 16;
    // Live streams open at once; each holds a worker.
    int max_streams = 16;
    int max_streams_per_address = 4;
    // Hands a register write to its device's line; empty: writes are off.
    WriteSubmitter submit_write;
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
    static int on_http_error(mg_connection* connection, int status, const char* message);
    int serve(mg_connection* connection);
    int stream_events(mg_connection* connection, const HttpRequest& request);

    HttpSettings settings_;
    LiveState state_;
    HttpApi api_;
    RateLimiter limiter_;
    RequestRules rules_;
    AddressCounts connections_;  // requests being served per client address
    AddressCounts address_streams_;
    std::atomic<int> streams_{0};
    mg_context* context_ = nullptr;
    int port_ = 0;
};

}  // namespace xk83t_host
