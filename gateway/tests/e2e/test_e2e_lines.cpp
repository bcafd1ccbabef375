// Several devices and several lines, as a plant has them: each line is
// polled by a thread of its own, so that the lines' exchanges overlap while
// every record stays what its simulator served; a reload adds a line
// without a gap in the others' cycles; a dead device on a shared line is
// tried ever less often and is back as soon as it answers; every alarm
// event stays with its own device from the moment it is raised, even when
// it is raised while the device's record is restored at start.

#include "e2e_support.h"

#include <acquisition/record.h>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool wait_for(const std::string& path, const std::string& text, std::chrono::milliseconds limit, int times = 1)
{
    return wait_until([&] { return count_of(read_file(path), text) >= times; }, limit);
}

// Each device's cycles as the log lines give them: (line cycle, completed).
std::map<unsigned, std::vector<std::pair<unsigned long, bool>>> cycles_in_log(const std::string& log)
{
    std::map<unsigned, std::vector<std::pair<unsigned long, bool>>> cycles;
    const std::regex line(R"(cycle (\d+)  device (\d+)  (.*))");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        cycles[static_cast<unsigned>(std::stoul((*it)[2]))].emplace_back(
            std::stoul((*it)[1]), (*it)[3].str().find("record published") != std::string::npos);
    return cycles;
}

void expect_records_match(const std::vector<xk83t_host::HistoryRow>& rows, const std::vector<ServedCycle>& cycles,
                          unsigned device)
{
    ASSERT_EQ(rows.size(), cycles.size()) << "device " << device << ": every cycle served whole is saved, no other";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<unsigned char> registers(rows[i].record.begin() + 4,
                                                   rows[i].record.begin() + offsetof(XK83T_Data_t, update_time));
        EXPECT_TRUE(registers == cycles[i].registers)
            << "device " << device << ": record " << i + 1 << " differs from the cycle served from request "
            << cycles[i].first_request;
    }
}

// The most requests another simulator served while one line's cycle ran
// (between its first and last request), over every pair of simulators.
long overlap(const std::vector<std::vector<LoggedRequest>>& logs)
{
    long most = 0;
    for (std::size_t a = 0; a < logs.size(); ++a) {
        for (const ServedCycle& cycle : served_cycles(logs[a])) {
            const auto first = std::find_if(logs[a].begin(), logs[a].end(),
                                            [&](const LoggedRequest& r) { return r.n == cycle.first_request; });
            if (first + 40 >= logs[a].end())
                continue;
            const long long from = first->at_us, to = (first + 40)->at_us;
            for (std::size_t b = 0; b < logs.size(); ++b) {
                if (b == a)
                    continue;
                most = std::max<long>(most, std::count_if(logs[b].begin(), logs[b].end(), [&](const LoggedRequest& r) {
                                          return r.at_us > from && r.at_us < to;
                                      }));
            }
        }
    }
    return most;
}


// The body of GET path from the host's web server on loopback.
std::string http_get(int port, const std::string& path)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    const auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

std::string rtu_entry(unsigned data_id, const Simulator& sim)
{
    return R"({"data_id": )" + std::to_string(data_id) + R"(, "rtu": ")" + sim.endpoint() + R"(", "baud": 38400})";
}

std::string config_text(const std::vector<std::string>& devices, const std::string& history)
{
    std::string text = R"({"history": ")" + history + R"(", "devices": [)";
    for (std::size_t i = 0; i < devices.size(); ++i)
        text += (i ? ",\n" : "\n") + devices[i];
    return text + "]}";
}

// Three simulated devices on three serial lines, polled at once; a reload
// adds a fourth line while the three go on.
TEST(ParallelLines, OverlapKeepEveryRecordAndTakeANewLineWithoutAGap)
{
    ScratchDir dir;
    std::vector<std::unique_ptr<Simulator>> sims;
    for (int i = 1; i <= 4; ++i)
        sims.push_back(std::make_unique<Simulator>(
            dir, "sim" + std::to_string(i), std::vector<std::string>{"--rtu", "--baud", "38400", "--pattern"}));
    const std::string config = dir.file("host.json"), err = dir.file("host.err");
    const std::string history = dir.file("history.db");
    std::ofstream(config) << config_text({rtu_entry(1, *sims[0]), rtu_entry(2, *sims[1]), rtu_entry(3, *sims[2])},
                                         history);
    ChildProcess host(host_command({"poll", "--config", config, "--log", "--interval-ms", "0"}), dir.file("host.out"),
                      err);
    for (const char* device : {"device 1  41", "device 2  41", "device 3  41"})
        ASSERT_TRUE(wait_for(err, device, 20s, 3)) << read_file(err);

    std::ofstream(config) << config_text(
        {rtu_entry(1, *sims[0]), rtu_entry(2, *sims[1]), rtu_entry(3, *sims[2]), rtu_entry(4, *sims[3])}, history);
    host.send(SIGHUP);
    ASSERT_TRUE(wait_for(err, "device 4  41 blocks read", 20s, 3)) << read_file(err);
    const int before = count_of(read_file(err), "device 1  41 blocks read");
    ASSERT_TRUE(wait_for(err, "device 1  41 blocks read", 20s, before + 2)) << read_file(err);
    ASSERT_EQ(host.stop(20s), 0) << read_file(err);

    const std::string log = read_file(err);
    EXPECT_NE(log.find("device 4: started"), std::string::npos) << log;
    // Every line's cycles numbered without a gap, all complete, the
    // reload notwithstanding.
    const auto cycles = cycles_in_log(log);
    for (unsigned device = 1; device <= 4; ++device) {
        const auto it = cycles.find(device);
        ASSERT_NE(it, cycles.end()) << log;
        for (std::size_t i = 0; i < it->second.size(); ++i) {
            EXPECT_EQ(it->second[i].first, i + 1) << "device " << device << "\n" << log;
            EXPECT_TRUE(it->second[i].second) << "device " << device << " cycle " << i + 1 << "\n" << log;
        }
    }
    std::vector<std::vector<LoggedRequest>> logs;
    for (unsigned device = 1; device <= 4; ++device) {
        logs.push_back(sims[device - 1]->log());
        expect_records_match(history_rows(history, device), served_cycles(logs.back()), device);
    }
    // A cycle takes 41 requests: polled one after another, no line would
    // serve a request while another line's cycle runs.
    EXPECT_GE(overlap(logs), 10) << "the lines' exchanges overlap in time";
}

// Devices 1 and 2 behind one Modbus TCP endpoint (a serial gateway): 2 stops
// answering after its first cycle and comes back a few seconds later. While
// it is dead it is tried in ever fewer of the line's cycles, so device 1's
// cycles go on at their pace; once it answers it is polled in every cycle.
TEST(DeadDevice, IsTriedLessOftenOnItsSharedLineAndIsBackAsSoonAsItAnswers)
{
    ScratchDir dir;
    Simulator gateway(dir, "gateway",
                      {"--tcp", "127.0.0.1:0", "--unit", "1", "--second-unit", "2", "--pattern", "--stall-after", "41",
                       "--stall-ms", "4000"});
    const std::string config = dir.file("host.json"), err = dir.file("host.err");
    const std::string history = dir.file("history.db");
    std::ofstream(config) << R"({"history": ")" << history << R"(", "devices": [
        {"data_id": 1, "tcp": ")" << gateway.endpoint() << R"(", "unit": 1},
        {"data_id": 2, "tcp": ")" << gateway.endpoint() << R"(", "unit": 2}]})";
    const int web = free_port();
    ChildProcess host(host_command({"poll", "--config", config, "--log", "--interval-ms", "100", "--timeout-ms", "200",
                                    "--retries", "0", "--offline-retry-max-s", "2", "--http",
                                    "127.0.0.1:" + std::to_string(web)}),
                      dir.file("host.out"), err);
    // While it is set aside, the API and the metrics say so, with its next try.
    ASSERT_TRUE(wait_for(err, "set aside after 4 failed cycles", 30s)) << read_file(err);
    Json::Value devices;
    std::istringstream body(http_get(web, "/api/devices"));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), body, &devices, nullptr)) << body.str();
    for (const Json::Value& d : devices["devices"]) {
        EXPECT_EQ(d["status"].asString(), d["data_id"].asUInt() == 2 ? "offline" : "online") << d;
        EXPECT_EQ(d["next_try_at"].asInt64() > 0, d["data_id"].asUInt() == 2) << d;
    }
    const std::string metrics = http_get(web, "/metrics");
    EXPECT_NE(metrics.find("xk83t_device_next_try_seconds{device=\"1\"} 0\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("xk83t_device_next_try_seconds{device=\"2\"} 0\n"), std::string::npos) << metrics;
    ASSERT_TRUE(wait_for(err, "device 2: answers again", 30s)) << read_file(err);
    const int back_at = count_of(read_file(err), "device 1  41 blocks read");
    ASSERT_TRUE(wait_for(err, "device 1  41 blocks read", 10s, back_at + 5)) << read_file(err);
    ASSERT_EQ(host.stop(20s), 0) << read_file(err);

    const std::string log = read_file(err);
    EXPECT_NE(log.find("<4>device 2: set aside after 3 failed cycles"), std::string::npos) << log;
    const auto cycles = cycles_in_log(log);
    const auto& first = cycles.at(1);
    const auto& second = cycles.at(2);
    // Device 1: every line cycle, every one complete.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].first, i + 1) << log;
        EXPECT_TRUE(first[i].second) << log;
    }
    // Device 2: its failed tries; from the third on, ever further apart.
    std::vector<unsigned long> failed;
    std::size_t back = 0;
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (!second[i].second && back == 0)
            failed.push_back(second[i].first);
        if (second[i].second && !failed.empty() && back == 0)
            back = i;
    }
    ASSERT_GE(failed.size(), 4u) << log;
    ASSERT_GT(back, 0u) << log;
    for (std::size_t i = 3; i < failed.size(); ++i)
        EXPECT_GE(failed[i] - failed[i - 1], 2u) << "try " << i + 1 << " of the dead device\n" << log;
    const unsigned long dead_cycles = second[back].first - failed.front();
    EXPECT_LT(failed.size(), dead_cycles) << "fewer tries than line cycles while it was dead\n" << log;
    // Back: in every cycle from then on.
    for (std::size_t i = back + 1; i < second.size(); ++i) {
        EXPECT_EQ(second[i].first, second[i - 1].first + 1) << log;
        EXPECT_TRUE(second[i].second) << log;
    }
    // Its simulator heard exactly those tries: one request each, no retry.
    long stalled = 0;
    for (const LoggedRequest& r : gateway.log())
        stalled += r.unit == 2 && r.action == "stalled";
    EXPECT_EQ(stalled, static_cast<long>(failed.size()));
    expect_records_match(history_rows(history, 1), served_cycles([&] {
                             std::vector<LoggedRequest> one;
                             for (const LoggedRequest& r : gateway.log())
                                 if (r.unit == 1)
                                     one.push_back(r);
                             return one;
                         }()),
                         1);
}

// The event lines printed under each device's cycle heading, by the
// heading's device, in the order printed.
std::map<unsigned, std::vector<std::string>> events_under_headings(const std::string& out)
{
    std::map<unsigned, std::vector<std::string>> events;
    const std::regex heading(R"(^=== cycle \d+  device (\d+)  )");
    std::istringstream in(out);
    unsigned current = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, heading))
            current = static_cast<unsigned>(std::stoul(m[1]));
        else if (current && (line.rfind("  alarm ", 0) == 0 || line.rfind("  report ", 0) == 0))
            events[current].push_back(line);
    }
    return events;
}

// Two devices in alarm mode 1 whose line A voltage (57.8 V) is reported
// on every change of 0.5: each device's first evaluation reports it. At a
// restart, each device's record restored from the history is evaluated
// again and reports once more, before any device is polled; device 1 is
// polled first and must not take device 2's report.
TEST(AlarmEventsOfSeveralDevices, ARestoredDevicesReportStaysWithItsDevice)
{
    ScratchDir dir;
    Simulator one(dir, "one", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    Simulator two(dir, "two", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    const std::string config = dir.file("host.json");
    std::ofstream(config) << R"({"bao_settings": {"041810100": {"change_report": true, "change_step": 0.5}},
        "history": ")" << dir.file("history.db") << R"(", "devices": [
        {"data_id": 1, "tcp": ")" << one.endpoint() << R"(", "settings": ")" << XK83T_EXAMPLES_DIR
                          << R"(/settings/xk83t-mode1.json"},
        {"data_id": 2, "tcp": ")" << two.endpoint() << R"(", "settings": ")" << XK83T_EXAMPLES_DIR
                          << R"(/settings/xk83t-mode1.json"}]})";
    const auto run = [&](const std::string& name) {
        return run_program(host_command({"poll", "--config", config, "--cycles", "1", "--interval-ms", "0", "--quiet"}),
                           30s, dir, name, XK83T_EXAMPLES_DIR);
    };
    const RunResult first = run("first");
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    const RunResult second = run("second");
    ASSERT_EQ(second.code, 0) << second.out << second.err;

    for (const RunResult* r : {&first, &second}) {
        const auto events = events_under_headings(r->out);
        for (const unsigned device : {1u, 2u}) {
            const auto it = events.find(device);
            ASSERT_NE(it, events.end()) << "no event under device " << device << "\n" << r->out;
            ASSERT_EQ(it->second.size(), 1u) << r->out;
            EXPECT_EQ(it->second[0], "  report         device " + std::to_string(device) + "  id 041810100  57.7999992")
                << r->out;
        }
    }
}

}  // namespace
