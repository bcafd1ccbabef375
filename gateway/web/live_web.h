#pragma once

// The web server beside a running host: serves what each cycle gives.

#include "live/live_publisher.h"
#include "poll/host_session.h"
#include "poll/poll_loop.h"
#include "web/http_server.h"

#include <ostream>

namespace xk83t_host {

class LiveWeb {
public:
    // Listens at once and says where on log; throws std::runtime_error.
    LiveWeb(HostSession& session, const HttpSettings& settings, const std::string& history_path, std::ostream& log);

    // For LoopOptions::watchers.
    CycleWatcher watcher();
    // Where the metrics read how full the MQTT outbox is.
    void set_outbox_source(OutboxSource source) { publisher_.set_outbox_source(std::move(source)); }
    std::string url() const { return server_.url(); }

private:
    HttpServer server_;
    LivePublisher publisher_;
};

}  // namespace xk83t_host
