// The levels of the host's log lines are the ones README's table gives:
// a problem with the history, the outbox, the broker or the settings is a
// warning (4), as a failed cycle is; what merely happened is a notice or
// information.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

int closed_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// The level of the first log line that holds text, or -1.
int level_of(const std::string& log, const std::string& text)
{
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            return line.size() > 2 && line[0] == '<' && line[2] == '>' ? line[1] - '0' : -1;
    return -1;
}

TEST(LogLevels, ProblemsAreWarningsEventsNoticesAsTheTableSays)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    std::ofstream(dir.file("not-sqlite.db")) << "this is not an SQLite file, and it is long enough to be read as one";
    std::filesystem::create_directory(dir.file("outbox-is-a-folder"));
    const RunResult run = run_program(
        host_command({"poll", "--tcp", sim.endpoint(), "--log", "--quiet", "--cycles", "2", "--interval-ms", "0",
                      "--history", dir.file("not-sqlite.db"), "--mqtt",
                      "mqtt://127.0.0.1:" + std::to_string(closed_port()), "--mqtt-outbox",
                      dir.file("outbox-is-a-folder")}),
        30s, dir, "host");
    EXPECT_EQ(run.code, 0) << run.err;
    const struct {
        const char* line;
        int level;
    } expected[] = {
        {"polling goes on without history", 4},
        {"warning: device 1: settings:", 4},
        {"mqtt: the outbox " , 4},
        {"mqtt: cannot reach the broker", 4},
        {"polling 1 device(s)", 5},
        {"device 1: 2 cycles", 6},
    };
    for (const auto& e : expected)
        EXPECT_EQ(level_of(run.err, e.line), e.level) << e.line << " in\n" << run.err;
}

}  // namespace
