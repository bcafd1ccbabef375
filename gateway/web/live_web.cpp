#include "live_web.h"

namespace xk83t_host {

LiveWeb::LiveWeb(HostSession& session, const HttpSettings& settings, const std::string& history_path,
                 std::ostream& log)
    : server_(settings), publisher_(session, server_.state(), history_path)
{
    publisher_.publish_start();
    log << "web page: " << server_.url() << (is_loopback(settings.address) ? "" : "  (beyond loopback)")
        << (settings.token.empty() ? "" : "  (acknowledging needs the token)") << std::endl;
}

CycleWatcher LiveWeb::watcher()
{
    return [this](const std::vector<DeviceCycle>& written) { publisher_.publish_cycles(written); };
}

}  // namespace xk83t_host
