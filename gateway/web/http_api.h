#pragma once

// The host's HTTP API, its metrics and its page, as plain request to
// response. The live stream is the server's, since it does not end.

#include "live/live_state.h"
#include "poll/device_write.h"
#include "web/http_message.h"
#include "web/pending_writes.h"

#include <functional>
#include <future>

#include <chrono>
#include <optional>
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
// Audit log entries GET /api/devices/{id}/writes gives at most, newest first.
constexpr std::size_t kAuditEntries = 200;
// How long POST /api/devices/{id}/write waits for the outcome before it
// answers 202 with the request id to ask again with.
constexpr std::chrono::milliseconds kWriteAnswerWait{5000};

class HttpApi {
public:
    HttpApi(LiveState& state, ApiSettings settings, WriteSubmitter submit_write = {});

    HttpResponse handle(const HttpRequest& request);

private:
    HttpResponse acknowledge(const HostView& view, const std::string& key, const HttpRequest& request);
    HttpResponse write(const HostView& view, const std::string& device, const HttpRequest& request);
    HttpResponse write_outcome(const std::string& id, const HttpRequest& request);
    // A response when the request does not carry the token; writes need it
    // always, loopback too.
    std::optional<HttpResponse> refuse_without_token(const HttpRequest& request, const char* what) const;

    LiveState& state_;
    ApiSettings settings_;
    WriteSubmitter submit_write_;
    PendingWrites pending_;
};

}  // namespace xk83t_host
