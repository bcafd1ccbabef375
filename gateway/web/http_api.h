#pragma once

// The host's HTTP API, its metrics and its page, as plain request to
// response. The live stream is the server's, since it does not end.

#include "live/live_state.h"
#include "web/http_message.h"

#include <string>

namespace xk83t_host {

struct ApiSettings {
    // The token that acknowledging needs; empty: none.
    std::string token;
    // Served beyond loopback: state changes need the token, and without
    // one they are refused.
    bool beyond_loopback = false;
};

// Longest ranges one request may ask for.
constexpr std::time_t kLongestTrend = 31 * 24 * 3600;
constexpr int kLongestEnergyDays = 731;
// Log entries GET /api/alarms?state=all gives at most, newest first.
constexpr std::size_t kAlarmLogEntries = 500;

class HttpApi {
public:
    HttpApi(LiveState& state, ApiSettings settings);

    HttpResponse handle(const HttpRequest& request);

private:
    HttpResponse acknowledge(const HostView& view, const std::string& key, const HttpRequest& request);

    LiveState& state_;
    ApiSettings settings_;
};

}  // namespace xk83t_host
