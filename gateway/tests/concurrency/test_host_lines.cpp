// The host with four lines polled at once, its web page, MQTT (to a broker
// that is not there, so the outbox and the publishing thread work) and a
// history, through a reload that adds and removes a device and a stop: the
// run ends cleanly. Built with ThreadSanitizer (scripts/test-sanitizer
// thread concurrency), the host itself reports any data race on its
// standard error and exits with its own status; this test fails on either.

#include "../e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

std::string config_text(const std::vector<std::string>& endpoints, const std::string& history)
{
    std::string text = R"({"history": ")" + history + R"(", "devices": [)";
    for (std::size_t i = 0; i < endpoints.size(); ++i)
        text += std::string(i ? "," : "") + R"({"data_id": )" + std::to_string(i + 1) + R"(, "rtu": ")" +
                endpoints[i] + R"(", "baud": 115200})";
    return text + "]}";
}

TEST(HostLines, FourLinesAReloadAndAStopRunWithoutARace)
{
    ScratchDir dir;
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> endpoints;
    for (int i = 1; i <= 5; ++i) {
        sims.push_back(std::make_unique<Simulator>(dir, "sim" + std::to_string(i),
                                                   std::vector<std::string>{"--rtu", "--baud", "115200", "--alarm"}));
        endpoints.push_back(sims.back()->endpoint());
    }
    const std::string config = dir.file("host.json"), err = dir.file("host.err");
    const std::string history = dir.file("history.db");
    std::ofstream(config) << config_text({endpoints.begin(), endpoints.begin() + 4}, history);
    ChildProcess host(host_command({"poll", "--config", config, "--log", "--interval-ms", "0", "--http",
                                    "127.0.0.1:" + std::to_string(free_port()), "--mqtt",
                                    "mqtt://127.0.0.1:" + std::to_string(free_port())}),
                      dir.file("host.out"), err);
    for (int device = 1; device <= 4; ++device)
        ASSERT_TRUE(wait_until(
            [&] {
                return count_of(read_file(err), "device " + std::to_string(device) + "  41 blocks read") >= 2;
            },
            60s))
            << read_file(err);

    // Device 4 moves to a line of its own: its old line goes, a new one comes.
    std::vector<std::string> next(endpoints.begin(), endpoints.begin() + 4);
    next[3] = endpoints[4];
    std::ofstream(config) << config_text(next, history);
    const int before = count_of(read_file(err), "device 4  41 blocks read");
    host.send(SIGHUP);
    ASSERT_TRUE(
        wait_until([&] { return count_of(read_file(err), "device 4  41 blocks read") >= before + 2; }, 60s))
        << read_file(err);
    ASSERT_EQ(host.stop(60s), 0) << read_file(err);
    const std::string log = read_file(err);
    EXPECT_EQ(log.find("ThreadSanitizer"), std::string::npos) << log;
    EXPECT_NE(log.find("device 4: stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("device 4: started"), std::string::npos) << log;
    EXPECT_GE(sims[4]->log().size(), 82u) << "the new line was polled";
}

}  // namespace
