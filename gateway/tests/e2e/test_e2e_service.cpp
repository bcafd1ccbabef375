// The host as a service manager runs it: its configuration read again on
// SIGHUP while it polls, a stop that ends within a stated time without
// losing what was written, log lines for journald, the readiness and
// watchdog messages on a NOTIFY_SOCKET, and the package that installs it.

#include "e2e_support.h"

#include <configuration/config_options.h>
#include <configuration/host_config.h>
#include <poll/poll_loop.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {


// The demo's mode 5 settings with the upper limit of line A's voltage at
// `limit` (and its recovery value 1 below).
std::string settings_with_limit(int limit)
{
    std::string text = read_file(std::string(XK83T_EXAMPLES_DIR) + "/settings/xk83t-demo.json");
    const std::string up = "\"UpValue\": 57, \"UpReconverValue\": 56";
    const auto at = text.find(up);
    if (at == std::string::npos)
        throw std::runtime_error("the demo settings changed");
    text.replace(at, up.size(),
                 "\"UpValue\": " + std::to_string(limit) + ", \"UpReconverValue\": " + std::to_string(limit - 1));
    return text;
}

void write_file(const std::string& path, const std::string& text)
{
    const std::string part = path + ".part";
    std::ofstream(part) << text;
    std::filesystem::rename(part, path);  // the host never reads half a file
}

std::string device_entry(unsigned data_id, const Simulator& sim, const std::string& settings)
{
    return R"({"data_id": )" + std::to_string(data_id) + R"(, "tcp": ")" + sim.endpoint() + R"(", "settings": ")" +
           settings + "\"}";
}

std::string config_text(const std::vector<std::string>& devices, const std::string& extra = "")
{
    std::string text = "// written by the test\n{" + extra + R"("interval_ms": 100, "devices": [)";
    for (std::size_t i = 0; i < devices.size(); ++i)
        text += (i ? ", " : "") + devices[i];
    return text + "]}";
}

// Device d's cycle numbers in log lines, in order, and whether each
// published a record.
std::vector<std::pair<int, bool>> cycles_of(const std::string& log, unsigned d)
{
    std::vector<std::pair<int, bool>> cycles;
    const std::regex line("<[47]>cycle ([0-9]+)  device " + std::to_string(d) + "  (.*)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        cycles.emplace_back(std::stoi((*it)[1]), (*it)[2].str().find("record published") != std::string::npos);
    return cycles;
}

bool wait_for(const std::string& path, const std::string& text, std::chrono::milliseconds limit, int times = 1)
{
    return wait_until([&] { return xk83t_e2e::count_of(read_file(path), text) >= times; }, limit);
}

// Line A's voltage held at 57.80 V: above a limit of 57, below one of 60.
TEST(ServiceReload, ThresholdChangedBySighupAppliesWithoutRestartOrMissedCycle)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    const std::string config = dir.file("host.json"), settings = dir.file("dev4.json"), err = dir.file("host.err");
    write_file(settings, settings_with_limit(60));
    write_file(config, config_text({device_entry(4, sim, "dev4.json")}));
    ChildProcess host(host_command({"poll", "--config", config, "--log"}), dir.file("host.out"), err,
                      XK83T_EXAMPLES_DIR);
    ASSERT_TRUE(wait_for(err, "device 4  41 blocks read", 10s, 3)) << read_file(err);
    EXPECT_EQ(read_file(err).find("alarm raised"), std::string::npos) << read_file(err);

    // A lower limit and a second device, by SIGHUP.
    write_file(settings, settings_with_limit(57));
    write_file(config, config_text({device_entry(4, sim, "dev4.json"), device_entry(5, sim, "dev4.json")}));
    host.send(SIGHUP);
    ASSERT_TRUE(wait_for(err, "configuration reloaded", 5s)) << read_file(err);
    ASSERT_TRUE(wait_for(err, "device 5  41 blocks read", 5s)) << read_file(err);
    ASSERT_TRUE(wait_for(err, "alarm raised   device 4", 5s)) << read_file(err);
    {
        const std::string log = read_file(err);
        EXPECT_NE(log.find("device 5: started"), std::string::npos) << log;
        // Raised by the first cycle or two after the reload, with the
        // text of the new limit.
        const auto reloaded = log.find("configuration reloaded");
        const auto raised = log.find("alarm raised   device 4");
        EXPECT_LT(reloaded, raised);
        EXPECT_LE(xk83t_e2e::count_of(log.substr(reloaded, raised - reloaded), "device 4  41 blocks read"), 2) << log;
        EXPECT_NE(log.find("高于阈值:57", raised), std::string::npos) << log;
    }

    // A broken file is refused with every reason; polling goes on.
    write_file(config, R"({"devices": [{"data_id": 4, "tcp": 5}, {"data_id": 6, "rtu": "/dev/x", "parity": "Q"}],
                          "intervall_ms": 5})");
    host.send(SIGHUP);
    ASSERT_TRUE(wait_for(err, "reload refused", 5s)) << read_file(err);
    const int cycles_before = xk83t_e2e::count_of(read_file(err), "device 4  41 blocks read");
    ASSERT_TRUE(wait_for(err, "device 4  41 blocks read", 5s, cycles_before + 3)) << read_file(err);
    {
        const std::string log = read_file(err);
        const auto refused = log.substr(log.find("<3>reload refused"));
        const std::string refusal = refused.substr(0, refused.find('\n'));
        for (const char* reason : {"device 4: \"tcp\"", "device 6: parity", "unknown key \"intervall_ms\""})
            EXPECT_NE(refusal.find(reason), std::string::npos) << reason << " in " << refusal;
    }

    // Device 5 removed again; device 4 untouched.
    write_file(config, config_text({device_entry(4, sim, "dev4.json")}));
    host.send(SIGHUP);
    ASSERT_TRUE(wait_for(err, "device 5: stopped", 5s)) << read_file(err);
    const int cycles_now = xk83t_e2e::count_of(read_file(err), "device 4  41 blocks read");
    ASSERT_TRUE(wait_for(err, "device 4  41 blocks read", 5s, cycles_now + 2)) << read_file(err);

    EXPECT_EQ(host.stop(10s), 0);
    const std::string log = read_file(err);
    const auto cycles = cycles_of(log, 4);
    ASSERT_GE(cycles.size(), 8u) << log;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i].first, static_cast<int>(i + 1)) << log;
        EXPECT_TRUE(cycles[i].second) << "cycle " << cycles[i].first << " of device 4\n" << log;
    }
    EXPECT_EQ(xk83t_e2e::count_of(log, "alarm raised   device 4"), 1) << log;
    EXPECT_EQ(xk83t_e2e::count_of(log, "alarm cleared  device 4"), 0) << log;
    EXPECT_NE(log.find("device 4: " + std::to_string(cycles.size()) + " cycles, " + std::to_string(cycles.size()) +
                       " records published, 0 saved, 0 failed"),
              std::string::npos)
        << log;
}

// A device removed by a reload leaves no alarm active behind: each is
// cleared with the reason, in the log and the history, while the device
// that stays keeps its own.
TEST(ServiceReload, RemovedDeviceHasItsActiveAlarmsClearedWithTheReason)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    const std::string config = dir.file("host.json"), settings = dir.file("dev.json"), err = dir.file("host.err");
    const std::string history = dir.file("history.db");
    write_file(settings, settings_with_limit(57));
    const std::string with_history = "\"history\": \"" + history + "\", ";
    write_file(config,
               config_text({device_entry(4, sim, "dev.json"), device_entry(5, sim, "dev.json")}, with_history));
    ChildProcess host(host_command({"poll", "--config", config, "--log"}), dir.file("host.out"), err,
                      XK83T_EXAMPLES_DIR);
    ASSERT_TRUE(wait_for(err, "alarm raised   device 4", 10s)) << read_file(err);
    ASSERT_TRUE(wait_for(err, "alarm raised   device 5", 10s)) << read_file(err);

    write_file(config, config_text({device_entry(4, sim, "dev.json")}, with_history));
    host.send(SIGHUP);
    ASSERT_TRUE(wait_for(err, "device 5: stopped", 5s)) << read_file(err);
    const int cycles = xk83t_e2e::count_of(read_file(err), "device 4  41 blocks read");
    ASSERT_TRUE(wait_for(err, "device 4  41 blocks read", 5s, cycles + 2)) << read_file(err);
    EXPECT_EQ(host.stop(10s), 0);

    const std::string log = read_file(err);
    const auto stopped = log.find("device 5: stopped");
    const auto cleared = log.find("<5>alarm cleared  device 5  id ");
    ASSERT_NE(cleared, std::string::npos) << log;
    EXPECT_LT(stopped, cleared) << log;
    EXPECT_NE(log.substr(cleared, log.find('\n', cleared) - cleared).find("device removed from the configuration"),
              std::string::npos)
        << log;
    EXPECT_EQ(xk83t_e2e::count_of(log, "alarm cleared  device 4"), 0) << log;

    const RunResult active =
        run_program(history_command({"alarms", "--history", history, "--active"}), 20s, dir, "active");
    ASSERT_EQ(active.code, 0) << active.err;
    EXPECT_NE(active.out.find("device 4  id "), std::string::npos) << active.out;
    EXPECT_EQ(active.out.find("device 5"), std::string::npos) << "a removed device's alarm is still active:\n"
                                                              << active.out;
    const RunResult logged = run_program(history_command({"alarms", "--history", history}), 20s, dir, "log");
    ASSERT_EQ(logged.code, 0) << logged.err;
    EXPECT_TRUE(std::regex_search(logged.out, std::regex("device 5  #[0-9]+  cleared  id .*device removed from "
                                                         "the configuration")))
        << logged.out;
}

// SIGTERM inside a cycle: a cycle that can finish within the grace
// finishes and is written; one that cannot is abandoned at the grace.
// Either way the exit status is 0, the history is sound and holds every
// record the host published.
TEST(ServiceStop, SigtermMidCycleEndsWithinTheStatedTimeAndLosesNothing)
{
    const struct {
        const char* name;
        const char* delay_ms;  // per reply: 41 replies make a cycle
        std::chrono::milliseconds at_least, at_most;
        bool abandoned;
    } cases[] = {
        {"finishes", "30", 0ms, 3s, false},
        {"abandoned", "400", 4500ms, 7500ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--delay-ms", c.delay_ms});
        const std::string history = dir.file("history.db"), err = dir.file("host.err");
        ChildProcess host(host_command({"poll", "--tcp", sim.endpoint(), "--interval-ms", "0", "--log", "--quiet",
                                        "--timeout-ms", "2000", "--history", history}),
                          dir.file("host.out"), err);
        // Inside a cycle: a few of its replies given, most of them to come
        // (the second cycle where one finishes, the first where none can).
        const long served_before = c.abandoned ? 2 : 41 + 3;
        ASSERT_TRUE(wait_until(
            [&] {
                long served = 0;
                for (const LoggedRequest& r : sim.log())
                    served += r.action == "served" || r.action == "late";  // late: answered after the delay
                return served >= served_before;
            },
            10s))
            << read_file(err);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(host.stop(15s), 0) << read_file(err);
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);

        const std::string log = read_file(err);
        EXPECT_EQ(log.find("abandoned: the host is stopping") != std::string::npos, c.abandoned) << log;
        EXPECT_EQ(integrity(history), "ok");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(device 1: (\d+) cycles, (\d+) records published, (\d+) saved)")))
            << log;
        EXPECT_EQ(m[2], m[3]) << "every record published is in the file";
        EXPECT_EQ(history_rows(history, 1).size(), std::stoul(m[3]));
        EXPECT_EQ(std::stoul(m[2]), c.abandoned ? 0u : 2u) << log;
    }
}

// Times the host's threads were woken (voluntary context switches), all
// of them together, from /proc.
long wakes_of(pid_t pid)
{
    long wakes = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                wakes += std::stol(line.substr(line.find(':') + 1));
    }
    return wakes;
}

// Between its cycles the host sleeps: nothing in it wakes to look whether
// something happened. What happens wakes it instead: a reload's new device
// is polled at once, and a stop ends it at once, however long the interval.
TEST(ServiceIdle, BetweenCyclesTheHostSleepsAndAReloadOrAStopWakesIt)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    const std::string config = dir.file("host.json"), err = dir.file("host.err");
    write_file(config, config_text({R"({"data_id": 1, "tcp": ")" + sim.endpoint() + R"("})"}));
    ChildProcess host(host_command({"poll", "--config", config, "--log", "--interval-ms", "600000"}),
                      dir.file("host.out"), err);
    ASSERT_TRUE(wait_for(err, "device 1  41 blocks read", 10s)) << read_file(err);
    std::this_thread::sleep_for(200ms);  // the cycle's last hand-ons

    const long before = wakes_of(host.pid());
    std::this_thread::sleep_for(2s);
    const long idle_wakes = wakes_of(host.pid()) - before;
    // The supervisor looks at the lines once a second; nothing else wakes.
    EXPECT_LE(idle_wakes, 6) << "the host's threads woke " << idle_wakes
                             << " times in 2 s with nothing to do: something polls";

    write_file(config, config_text({R"({"data_id": 1, "tcp": ")" + sim.endpoint() + R"("})",
                                    R"({"data_id": 2, "tcp": ")" + sim.endpoint() + R"("})"}));
    host.send(SIGHUP);
    EXPECT_TRUE(wait_for(err, "device 2  41 blocks read", 5s))
        << "a device added by a reload waited for the line's next cycle:\n"
        << read_file(err);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(host.stop(10s), 0) << read_file(err);
    EXPECT_LE(std::chrono::steady_clock::now() - asked, 3s) << "a stop waited for the line's next cycle";
}

// With standard error on the journal (JOURNAL_STREAM names it) the host
// writes log lines by itself: a level on every line, the plug-in's console
// lines at debug, no view on standard output, no control codes.
TEST(ServiceLog, OnTheJournalEveryLineHasALevelAndNoControlCodes)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    const std::string err = dir.file("host.err"), out = dir.file("host.out");
    std::ofstream(err).close();
    struct stat st {};
    ASSERT_EQ(stat(err.c_str(), &st), 0);
    setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    ChildProcess host(host_command({"poll", "--tcp", sim.endpoint(), "--data-id", "4", "--settings",
                                    std::string(XK83T_EXAMPLES_DIR) + "/settings/xk83t-demo.json", "--interval-ms",
                                    "50", "--history", dir.file("history.db")}),
                      out, err);
    unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(wait_for(err, "41 blocks read", 10s, 3)) << read_file(err);
    EXPECT_EQ(host.stop(10s), 0);

    const std::string log = read_file(err);
    EXPECT_EQ(read_file(out), "");
    EXPECT_EQ(log.find('\033'), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    std::istringstream lines(log);
    int plugin_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, std::regex("<[3-7]>[^<].*"))) << line;
        if (line.find("xk83t| ") != std::string::npos) {
            EXPECT_EQ(line.rfind("<7>xk83t| ", 0), 0u) << line;
            ++plugin_lines;
        }
    }
    EXPECT_GT(plugin_lines, 0) << log;
    EXPECT_NE(log.find("<4>alarm raised   device 4"), std::string::npos) << log;
    EXPECT_NE(log.find("<7>cycle 1  device 4  41 blocks read, record published"), std::string::npos) << log;
    EXPECT_NE(log.find("<6>device 4: "), std::string::npos) << log;
}

// The messages the host sends to the socket NOTIFY_SOCKET names.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + path);
        timeval wait{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() { close(fd_); }

    // Messages received until one contains `part` or the time is up.
    bool until(const std::string& part, std::chrono::milliseconds limit)
    {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
            if (messages.back().find(part) != std::string::npos)
                return true;
        }
        return false;
    }

    std::vector<std::string> messages;

private:
    std::string path_;
    int fd_ = -1;
};

TEST(ServiceNotify, ReadinessReloadStopAndWatchdogReachTheSocket)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    NotifySocket manager(dir.file("notify"));
    const std::string config = dir.file("host.json"), err = dir.file("host.err");
    write_file(config, config_text({R"({"data_id": 1, "tcp": ")" + sim.endpoint() + R"("})"}));
    setenv("NOTIFY_SOCKET", dir.file("notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "200000", 1);
    ChildProcess host(host_command({"poll", "--config", config, "--quiet", "--log"}), dir.file("host.out"), err);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");

    ASSERT_TRUE(manager.until("READY=1", 10s)) << read_file(err);
    EXPECT_NE(manager.messages.back().find("STATUS=polling 1 device(s)"), std::string::npos) << manager.messages.back();
    // Every half of the 200 ms asked for, over a second: about 10, and
    // never every wait of 50 ms.
    const std::size_t ready_at = manager.messages.size();
    std::this_thread::sleep_for(50ms);
    manager.until("never sent", 1s);
    int keep_alives = 0;
    for (std::size_t i = ready_at; i < manager.messages.size(); ++i)
        keep_alives += manager.messages[i] == "WATCHDOG=1";
    EXPECT_GE(keep_alives, 6);
    EXPECT_LE(keep_alives, 12);

    host.send(SIGHUP);
    ASSERT_TRUE(manager.until("RELOADING=1", 5s));
    EXPECT_NE(manager.messages.back().find("MONOTONIC_USEC="), std::string::npos);
    ASSERT_TRUE(manager.until("READY=1", 5s));

    host.send(SIGTERM);
    ASSERT_TRUE(manager.until("STOPPING=1", 5s));
    EXPECT_EQ(host.wait(10s), 0);
}

// The packages as dpkg sees them: the unit, the configuration as a
// conffile, the service user made by the maintainer script, and a unit
// that systemd-analyze verifies in a root holding the installed files.
TEST(ServicePackage, ToolsPackageCarriesAVerifiedUnitAConffileAndItsUser)
{
    ScratchDir dir;
    const RunResult pack = run_program(
        {XK83T_CPACK_COMMAND, "--config", std::string(XK83T_BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.path()}, 120s,
        dir, "cpack");
    ASSERT_EQ(pack.code, 0) << pack.out << pack.err;
    std::string tools, plugin;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("xk83t-tools_", 0) == 0)
            tools = entry.path().string();
        else if (name.rfind("xk83t_", 0) == 0)
            plugin = entry.path().string();
    }
    ASSERT_FALSE(tools.empty());
    ASSERT_FALSE(plugin.empty());

    const RunResult contents = run_program({"/usr/bin/dpkg-deb", "--contents", tools}, 10s, dir, "contents");
    ASSERT_EQ(contents.code, 0) << contents.err;
    for (const char* path : {" ./usr/lib/systemd/system/xk83t-host.service\n", " ./etc/xk83t/xk83t-host.json\n",
                             " ./usr/bin/xk83t-host\n"})
        EXPECT_NE(contents.out.find(path), std::string::npos) << path << "\n" << contents.out;

    const std::string control = dir.file("control");
    ASSERT_EQ(run_program({"/usr/bin/dpkg-deb", "--control", tools, control}, 10s, dir, "control").code, 0);
    EXPECT_EQ(read_file(control + "/conffiles"), "/etc/xk83t/xk83t-host.json\n");
    const std::string postinst = read_file(control + "/postinst");
    EXPECT_NE(postinst.find("useradd --system"), std::string::npos) << postinst;
    EXPECT_NE(postinst.find("--groups dialout xk83t"), std::string::npos) << postinst;
    for (const char* starts : {"systemctl enable", "systemctl start", "deb-systemd-invoke"})
        EXPECT_EQ(postinst.find(starts), std::string::npos) << "the package starts nothing\n" << postinst;
    struct stat st {};
    ASSERT_EQ(stat((control + "/postinst").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // The installed files, the system's own units and kill: what the
    // unit names must be there for verify to pass.
    const std::string root = dir.file("root");
    for (const std::string& deb : {tools, plugin})
        ASSERT_EQ(run_program({"/usr/bin/dpkg-deb", "-x", deb, root}, 30s, dir, "unpack").code, 0);
    std::filesystem::copy("/usr/lib/systemd/system", root + "/usr/lib/systemd/system",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing |
                              std::filesystem::copy_options::copy_symlinks);
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::copy_file("/bin/kill", root + "/bin/kill");
    const RunResult verify = run_program({"/usr/bin/systemd-analyze", "verify", "--root=" + root,
                                          "/usr/lib/systemd/system/xk83t-host.service"},
                                         60s, dir, "verify");
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");

    // The conffile, comments and all, is a configuration the host accepts.
    const std::string unit = read_file(root + "/usr/lib/systemd/system/xk83t-host.service");
    for (const char* line : {"Type=notify\n", "ExecStart=/usr/bin/xk83t-host poll --config /etc/xk83t/xk83t-host.json\n",
                             "User=xk83t\n", "ProtectSystem=strict\n", "ReadWritePaths=/var/lib/xk83t\n",
                             "NoNewPrivileges=yes\n", "Restart=on-failure\n", "WatchdogSec="})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    const xk83t_host::HostConfig shipped =
        xk83t_host::load_host_config(root + "/etc/xk83t/xk83t-host.json", {}, xk83t_host::config_option_keys());
    EXPECT_EQ(shipped.history, "/var/lib/xk83t/history.db");
    EXPECT_EQ(shipped.devices.size(), 1u);
}

}  // namespace

// A line's thread that stops making progress (the host's test switch makes
// every line hang after its 2nd cycle) stops the keep-alives, so that the
// service manager restarts the host instead of leaving it silent: with a
// watchdog of 200 ms, a line is stuck after 1 s without progress.
TEST(ServiceNotify, ALineThatHangsStopsTheWatchdog)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    NotifySocket manager(dir.file("notify"));
    const std::string config = dir.file("host.json"), err = dir.file("host.err");
    write_file(config, config_text({R"({"data_id": 1, "tcp": ")" + sim.endpoint() + R"("})"}));
    setenv("NOTIFY_SOCKET", dir.file("notify").c_str(), 1);
    setenv("WATCHDOG_USEC", "200000", 1);
    setenv(xk83t_host::kHangLineAfterVariable, "2", 1);
    ChildProcess host(host_command({"poll", "--config", config, "--quiet", "--log", "--interval-ms", "200"}),
                      dir.file("host.out"), err);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv(xk83t_host::kHangLineAfterVariable);

    ASSERT_TRUE(manager.until("READY=1", 10s)) << read_file(err);
    ASSERT_TRUE(manager.until("WATCHDOG=1", 5s)) << "fed while the line polls";
    ASSERT_TRUE(wait_for(err, "cycle 2  device 1  41 blocks read", 10s)) << read_file(err);
    // The line hangs from here: past the 1 s limit, no keep-alive comes.
    manager.until("never sent", 1500ms);
    const std::size_t stuck_at = manager.messages.size();
    manager.until("never sent", 2s);
    int keep_alives = 0;
    for (std::size_t i = stuck_at; i < manager.messages.size(); ++i)
        keep_alives += manager.messages[i] == "WATCHDOG=1";
    EXPECT_EQ(keep_alives, 0) << "the watchdog is fed by a host whose line hangs";
    host.send(SIGTERM);
    EXPECT_EQ(host.wait(10s), 0);
}
