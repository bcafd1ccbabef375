#pragma once

// A simulator on TCP and the host polling it with its web server on a free
// loopback port, the demo's settings and rule files, and a history file;
// for as long as this lives.

#include "../e2e/e2e_support.h"

#include <memory>
#include <string>
#include <vector>

namespace xk83t_http_test {

class WebHost {
public:
    // sim_arguments go to xk83t-sim after --tcp; host_arguments to poll.
    WebHost(const xk83t_e2e::ScratchDir& dir, std::vector<std::string> sim_arguments = {},
            std::vector<std::string> host_arguments = {});
    ~WebHost();

    int port() const { return port_; }
    std::string history() const { return history_; }
    // Waits until the host has completed this many cycles; false after limit.
    bool wait_for_cycles(unsigned long cycles, std::chrono::milliseconds limit) const;
    unsigned long cycles() const;
    std::string output() const;

private:
    const xk83t_e2e::ScratchDir& dir_;
    std::unique_ptr<xk83t_e2e::Simulator> sim_;
    std::unique_ptr<xk83t_e2e::ChildProcess> host_;
    std::string history_;
    int port_ = 0;
};

}  // namespace xk83t_http_test
