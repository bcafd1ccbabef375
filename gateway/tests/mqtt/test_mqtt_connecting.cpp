// The host's first connection to the broker: a broker that is down when the
// host starts and comes later gets everything in order; one that takes the
// connection and never answers the login is said to and tried again; and
// names the broker would drop or refuse are refused at start.

#include "mqtt_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace xk83t_e2e;
using namespace xk83t_mqtt_test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> polling_host(const Simulator& sim, int port, const std::string& outbox,
                                      std::vector<std::string> more = {})
{
    std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--log", "--cycles", "0",
                                  "--interval-ms", "200", "--mqtt-topics", "values", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(port),
                                  "--mqtt-client-id", "gw-first", "--mqtt-outbox", outbox};
    args.insert(args.end(), more.begin(), more.end());
    return host_command(args);
}

// The broker is down when the host starts and comes up later: the host
// keeps trying, and the documents of the cycles in between reach a
// subscriber in order. The subscriber's session is kept by the broker from
// an earlier run of it, so it misses nothing whenever the host gets through.
TEST(MqttFirstConnection, ABrokerThatComesLateGetsEverythingInOrder)
{
    ScratchDir dir;
    const int port = free_port();
    const std::string persistence = "persistence true\npersistence_location " + dir.path() + "/\n";
    {
        Broker broker(dir, "broker", port, persistence);
        Subscriber subscribe_once(port, "xk83t/1/document", {}, {}, "watcher");
    }
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string out = dir.file("host.out"), err = dir.file("host.err");
    ChildProcess host(polling_host(sim, port, dir.file("outbox.db")), out, err);
    ASSERT_TRUE(wait_until([&] { return published_documents(read_file(out)).size() >= 3; }, 20s)) << read_file(err);

    Broker broker(dir, "broker", port, persistence);
    Subscriber watcher(port, "xk83t/1/document", {}, {}, "watcher");
    const bool connected =
        wait_until([&] { return xk83t_e2e::count_of(read_file(err), "<5>mqtt: connected to the broker") == 1; }, 40s);
    std::vector<std::string> published;
    ASSERT_TRUE(connected) << "the host never connected to a broker that came after it:\n" << read_file(err);
    // Everything the host printed before the connection, and a cycle more.
    const std::size_t printed = published_documents(read_file(out)).size() + 1;
    ASSERT_TRUE(wait_until([&] { return watcher.payloads("xk83t/1/document").size() >= printed; }, 20s))
        << watcher.payloads("xk83t/1/document").size() << " of " << printed;
    EXPECT_EQ(host.stop(15s), 0);

    const std::vector<std::string> documents = published_documents(read_file(out));
    const std::vector<std::string> seen = watcher.payloads("xk83t/1/document");
    ASSERT_GE(seen.size(), printed);
    EXPECT_TRUE(std::equal(seen.begin(), seen.begin() + static_cast<long>(printed), documents.begin()))
        << "the documents came out of order or some are missing";
    const std::string log = read_file(err);
    EXPECT_EQ(xk83t_e2e::count_of(log, "<4>mqtt: cannot reach the broker at 127.0.0.1:" + std::to_string(port)), 1) << log;
    EXPECT_EQ(xk83t_e2e::count_of(log, "mqtt: cannot reach"), 1) << "one line for a broker that stays away:\n" << log;
}

// A listener that takes TCP connections and never says a word.
class SilentBroker {
public:
    SilentBroker()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!done_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0)
                    continue;
                clients_.push_back(client);  // held open, unanswered
                ++accepted_;
            }
        });
    }
    ~SilentBroker()
    {
        done_.store(true);
        thread_.join();
        for (int client : clients_)
            close(client);
        close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;  // the listener's thread's alone
    std::thread thread_;
};

TEST(MqttFirstConnection, ABrokerThatNeverAnswersTheLoginIsSaidToAndTriedAgain)
{
    ScratchDir dir;
    SilentBroker silent;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string err = dir.file("host.err");
    ChildProcess host(polling_host(sim, silent.port(), dir.file("outbox.db"), {"--mqtt-keepalive-s", "5"}),
                      dir.file("host.out"), err);
    const std::string said = "<4>mqtt: the broker at 127.0.0.1:" + std::to_string(silent.port()) +
                             " took the connection but did not answer the login within 5 s; trying again";
    EXPECT_TRUE(wait_until([&] { return read_file(err).find(said) != std::string::npos; }, 30s)) << read_file(err);
    EXPECT_TRUE(wait_until([&] { return silent.accepted() >= 2; }, 30s))
        << "the host did not try again after an unanswered login";
    EXPECT_EQ(host.stop(15s), 0);
}

// Names the broker would drop or refuse, refused at start and named.
TEST(MqttNames, ThoseABrokerDropsOrRefusesAreRefusedAtStart)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string too_long(65536, 'g');
    const struct {
        std::vector<std::string> options;
        std::string says;
    } refused[] = {
        {{"--mqtt-prefix", "$SYS"}, "--mqtt-prefix (prefix in a configuration's \"mqtt\") cannot begin with $"},
        {{"--mqtt-prefix", "$site/plant"}, "--mqtt-prefix (prefix in a configuration's \"mqtt\") cannot begin with $"},
        {{"--mqtt-client-id", too_long}, "--mqtt-client-id (client_id in a configuration's \"mqtt\") is 65536 bytes"},
        {{"--mqtt-prefix", std::string(65530, 'p')}, "make topics 655"},
        {{"--mqtt-prefix", "plant\x01"}, "must be UTF-8 without control characters"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--cycles", "1", "--mqtt", "mqtt://127.0.0.1:1"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const RunResult run = run_program(host_command(args), 10s, dir, "refused");
        EXPECT_EQ(run.code, 2) << r.says;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err.substr(0, 300);
    }
    std::ofstream(dir.file("host.json")) << R"({"devices": [{"data_id": 1, "tcp": ")" << sim.endpoint()
                                          << R"("}], "mqtt": {"url": "mqtt://127.0.0.1:1", "prefix": "$SYS"}})";
    const RunResult from_file =
        run_program(host_command({"poll", "--config", dir.file("host.json"), "--cycles", "1"}), 10s, dir, "file");
    EXPECT_EQ(from_file.code, 2);
    EXPECT_NE(from_file.err.find("cannot begin with $"), std::string::npos) << from_file.err;
}

}  // namespace
