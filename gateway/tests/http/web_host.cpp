#include "web_host.h"

#include "http_client.h"

#include <json/reader.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace xk83t_http_test {

using namespace std::chrono_literals;

WebHost::WebHost(const xk83t_e2e::ScratchDir& dir, std::vector<std::string> sim_arguments,
                 std::vector<std::string> host_arguments)
    : dir_(dir), history_(dir.file("history.db"))
{
    // The simulator gets a free loopback TCP port, and the caller's arguments follow --tcp.
    std::vector<std::string> sim{"--tcp", "127.0.0.1:0"};
    sim.insert(sim.end(), sim_arguments.begin(), sim_arguments.end());
    sim_ = std::make_unique<xk83t_e2e::Simulator>(dir, "sim", sim);
    std::vector<std::string> host{"poll",          "--tcp",       sim_->endpoint(),
                                  "--settings",    std::string(XK83T_EXAMPLES_DIR) + "/settings/xk83t-demo.json",
                                  "--history",     history_,      "--quiet"};
    if (std::find(host_arguments.begin(), host_arguments.end(), "--interval-ms") == host_arguments.end())
        host.insert(host.end(), {"--interval-ms", "300"});
    if (std::find(host_arguments.begin(), host_arguments.end(), "--http") == host_arguments.end())
        host.insert(host.end(), {"--http", "127.0.0.1:0"});
    host.insert(host.end(), host_arguments.begin(), host_arguments.end());
    host_ = std::make_unique<xk83t_e2e::ChildProcess>(xk83t_e2e::host_command(host), dir.file("host.out"),
                                                      dir.file("host.err"), XK83T_EXAMPLES_DIR);
    // "web page: http://127.0.0.1:PORT/" or "http://[::1]:PORT/"
    const std::string marker = "web page: http://";
    const bool listening = xk83t_e2e::wait_until(
        [&] {
            const std::string out = output();
            const auto at = out.find(marker);
            // The check returns false and is retried until both the marker and the slash after the
            // port have appeared.
            const auto end = at == std::string::npos ? at : out.find('/', at + marker.size());
            if (end == std::string::npos)
                return false;
            const auto colon = out.rfind(':', end);
            port_ = std::stoi(out.substr(colon + 1));
            return true;
        },
        10s);
    if (!listening)
        throw std::runtime_error("the host's web server did not start:\n" + output() +
                                 xk83t_e2e::read_file(dir.file("host.err")));
}

WebHost::~WebHost()
{
    host_->stop(10s);
}

std::string WebHost::output() const
{
    return xk83t_e2e::read_file(dir_.file("host.out"));
}

unsigned long WebHost::cycles() const
{
    const HttpResult r = http_get(port_, "/api/devices");
    Json::Value body;
    std::istringstream in(r.body);
    // A failed request or a body that does not parse counts as zero cycles, so waiting goes on
    // instead of throwing.
    if (r.status != 200 || !Json::parseFromStream(Json::CharReaderBuilder(), in, &body, nullptr))
        return 0;
    // Reads the completed count of the first device listed.
    return body["devices"][0]["completed"].asUInt64();
}

bool WebHost::wait_for_cycles(unsigned long cycles, std::chrono::milliseconds limit) const
{
    // Not as often as wait_until would ask: the server bounds requests per client.
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls every 100 ms. The deadline is checked only after a poll falls short, so a count
    // reached on the last poll still returns true.
    while (this->cycles() < cycles) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

}  // namespace xk83t_http_test
