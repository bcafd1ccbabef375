/*
 * Builds the web server with register writes routed through the session, starts the publisher on
 * the server's live state, and logs where the page is. The watcher it hands out is how each
 * completed cycle reaches the publisher.
 */
#include "live_web.h"

namespace xk83t_host {

namespace {

// The API hands register writes to the session, which sends each to its
// device's line.
HttpSettings with_writes(HostSession& session, HttpSettings settings)
{
    // The lambda holds a reference to the session, so the session must outlive the server.
    settings.submit_write = [&session](WriteRequest request) { return session.submit_write(std::move(request)); };
    return settings;
}

}  // namespace

// server_ is declared before publisher_, so it is built first and server_.state() already exists
// when the publisher takes it.
LiveWeb::LiveWeb(HostSession& session, const HttpSettings& settings, const std::string& history_path,
                 std::ostream& log)
    : server_(with_writes(session, settings)), publisher_(session, server_.state(), history_path)
{
    publisher_.publish_start();
    log << "web page: " << server_.url() << (is_loopback(settings.address) ? "" : "  (beyond loopback)")
        << (settings.token.empty() ? "  (register writes are off: they need --http-token-file)"
                                  : "  (acknowledging and register writes need the token)")
        << std::endl;
}

CycleWatcher LiveWeb::watcher()
{
    // Captures this: the watcher must not be called once this LiveWeb is destroyed.
    return [this](const std::vector<DeviceCycle>& written) { publisher_.publish_cycles(written); };
}

}  // namespace xk83t_host
