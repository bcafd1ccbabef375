// The tools as a user meets them: the host configuration's own tables
// reaching the device through the real plug-in and showing in the printed
// alarm and report lines, the simulator's command line, the host's growing
// back-off, and the installed tree and packages.

#include "e2e_support.h"

#include <line/modbus_link.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {


// A host configuration's tables, one device on a simulator whose line A
// voltage is held at 57.80 (registers 4 and 5), two cycles. The
// host runs in examples/, whose ini/ folders hold the rule files of the
// example settings: mode 1 takes examples/ini/unicom/xk83t.ini (AI rule
// A路进线-电压 = 041810100: CheckThreshold under 041610101, reports under
// 041810100), mode 3 examples/ini/mobile/xk83t.yaml (A路进线-电压 upper
// against the alarm key A路进线电压过高).
struct TablesCase {
    const char* name;
    const char* settings;  // under examples/settings/
    const char* tables;    // JSON members of the configuration
    std::vector<std::string> once;    // lines printed exactly once
    std::vector<std::string> absent;  // texts never printed
};

void PrintTo(const TablesCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostTables : public ::testing::TestWithParam<TablesCase> {};

TEST_P(HostTables, ReachTheDeviceAndChangeItsAlarmsAndReports)
{
    const TablesCase& c = GetParam();
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    const std::string config = dir.file("host.json");
    std::ofstream(config) << "{" << c.tables << (*c.tables ? ",\n" : "") << R"("devices": [{"data_id": 4, "tcp": ")"
                          << sim.endpoint() << R"(", "settings": ")" << XK83T_EXAMPLES_DIR << "/settings/"
                          << c.settings << "\"}]}";
    const RunResult run = run_program(host_command({"poll", "--config", config, "--cycles", "2", "--interval-ms", "0",
                                                    "--quiet"}),
                                      30s, dir, "host", XK83T_EXAMPLES_DIR);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("device 4: 2 cycles, 2 records published, 0 saved, 0 failed"), std::string::npos) << run.out;
    for (const std::string& line : c.once)
        EXPECT_EQ(xk83t_e2e::count_of(run.out, "\n  " + line + "\n"), 1) << line << "\nin\n" << run.out;
    for (const std::string& text : c.absent)
        EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\nin\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HostTables,
    ::testing::Values(
        // 57.8 is over the analog limit 57: raised once, still raised in
        // cycle 2. The report setting reports the change from 0 once; in
        // cycle 2 the value has not moved by the step.
        TablesCase{"AnalogLimitAndReportSetting", "xk83t-mode1.json",
                   R"("analog_limits": {"041610101": {"high": 57.0, "level": 2}},
                      "bao_settings": {"041810100": {"change_report": true, "change_step": 0.5}})",
                   {"alarm raised   device 4  id 041610101  level 2  A路进线电压  57.7999992  above 57",
                    "report         device 4  id 041810100  57.7999992"},
                   {"alarm cleared"}},
        // The same device and values: a limit above the value raises
        // nothing, and without a report setting nothing is reported.
        TablesCase{"LimitAboveTheValueAndNoReportSetting", "xk83t-mode1.json",
                   R"("analog_limits": {"041610101": {"high": 58.0, "level": 2}})", {}, {"alarm ", "report "}},
        // Mode 3: the host's level and threshold for the alarm key decide.
        TablesCase{"ThresholdLevelMapLevel3", "xk83t-mode3.json",
                   R"("threshold_level_map": {"A路进线电压过高": 3},
                      "threshold_value_map": {"A路进线电压过高": 57.0})",
                   {"alarm raised   device 4  id A路进线电压过高  level 3  0418-001;041810101;1;57.799999999999997"},
                   {"report "}},
        TablesCase{"ThresholdLevelMapLevel0IsNotChecked", "xk83t-mode3.json",
                   R"("threshold_level_map": {"A路进线电压过高": 0},
                      "threshold_value_map": {"A路进线电压过高": 57.0})",
                   {}, {"alarm ", "report "}}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulator's command line, read back over Modbus with the host's link.
xk83t_host::LinkSettings tcp_line(const Simulator& sim)
{
    xk83t_host::LinkSettings line;
    line.kind = xk83t_host::LinkSettings::Kind::Tcp;
    line.host = "127.0.0.1";
    line.port = sim.port();
    line.response_timeout = 1000ms;
    return line;
}

std::vector<std::uint16_t> read_back(const Simulator& sim, int unit, int start, int count)
{
    xk83t_host::ModbusLink link(tcp_line(sim));
    const auto r = link.read_registers(unit, start, count);
    EXPECT_TRUE(r.ok) << r.error;
    return r.words;
}

TEST(SimulatorCommandLine, SetHoldsARegisterAndAlarmRaisesTheDocumentedStates)
{
    ScratchDir dir;
    Simulator plain(dir, "plain", {"--tcp", "127.0.0.1:0", "--set", "4197=412", "--set", "1183=7"});
    EXPECT_EQ(read_back(plain, 1, 4197, 2)[0], 412);
    EXPECT_EQ(read_back(plain, 1, 1148, 36)[35], 7);
    // Registers 4096 to 4100 (system, line A switch and surge protector,
    // line B switch and surge protector) and the switch areas from 4101.
    EXPECT_EQ(read_back(plain, 1, 4096, 5), (std::vector<std::uint16_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(read_back(plain, 1, 4101, 48), std::vector<std::uint16_t>(48, 0));

    Simulator alarms(dir, "alarms", {"--tcp", "127.0.0.1:0", "--alarm"});
    // What --alarm raises (README, demo): line A's switch, line B's surge
    // protector, feeders A07 and B12, and so the system total alarm.
    EXPECT_EQ(read_back(alarms, 1, 4096, 5), (std::vector<std::uint16_t>{1, 1, 0, 0, 1}));
    std::vector<std::uint16_t> switches(48, 0);
    switches[7 - 1] = 1;        // A7, register 4107
    switches[24 + 12 - 1] = 1;  // B12, register 4136
    EXPECT_EQ(read_back(alarms, 1, 4101, 48), switches);
}

TEST(SimulatorCommandLine, UnitAnswersOnlyItsOwnId)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--unit", "5"});
    EXPECT_EQ(read_back(sim, 5, 0, 4).size(), 4u);
    xk83t_host::LinkSettings line = tcp_line(sim);
    line.response_timeout = 300ms;
    xk83t_host::ModbusLink link(line);
    EXPECT_FALSE(link.read_registers(1, 0, 4).ok);
    sim.stop();
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].action, "served");
    EXPECT_EQ(log[1].action, "other unit");
}

// Parity and stop bits set the time a character takes on the simulated
// line: 1 start, 8 data, a parity bit unless N, and the stop bits. A reply
// can come no sooner than its bytes and the request's take at the baud
// rate, so the lower bound holds however loaded the machine is.
TEST(SimulatorCommandLine, ParityAndStopBitsSetTheLineTime)
{
    struct Case {
        const char* parity;
        const char* stop;
        int bits;
    };
    const Case cases[] = {{"N", "1", 10}, {"E", "1", 11}, {"O", "2", 12}};
    constexpr int kBaud = 2400;
    constexpr int kRegisters = 125;
    // Request 8 bytes, reply 5 + 2 per register, and the 3.5 characters of
    // silence that end a frame.
    constexpr double kCharacters = 8 + 5 + 2 * kRegisters + 3.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parity) + c.stop);
        ScratchDir dir;
        Simulator sim(dir, "sim", {"--rtu", "--baud", std::to_string(kBaud), "--parity", c.parity, "--stop", c.stop});
        xk83t_host::LinkSettings line;
        line.device = sim.endpoint();
        line.baud = kBaud;
        line.parity = c.parity[0];
        line.stop_bits = std::stoi(c.stop);
        line.response_timeout = 10s;
        // Opening waits for the line to be quiet this long (the timeout
        // otherwise): a few character times, not seconds.
        line.quiet = 50ms;
        xk83t_host::ModbusLink link(line);
        const auto started = std::chrono::steady_clock::now();
        const auto r = link.read_registers(1, 0, kRegisters);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(r.ok) << r.error;
        const auto least = std::chrono::duration<double>(kCharacters * c.bits / kBaud);
        EXPECT_GE(std::chrono::duration<double>(took).count(), least.count());
    }
}

TEST(SimulatorCommandLine, RefusesWhatTheDeviceCannotBe)
{
    ScratchDir dir;
    const std::vector<std::vector<std::string>> refused{
        {"--rtu", "--parity", "X"}, {"--rtu", "--stop", "3"},       {"--tcp", "127.0.0.1:0", "--unit", "0"},
        {"--rtu", "--set", "2000=1"}, {"--rtu", "--set", "4197"}, {"--rtu", "--tcp", "127.0.0.1:0"},
        {"--rtu", "--wrong-unit-every", "1"}, {"--rtu", "--wrong-length-every", "1"}};
    for (const auto& arguments : refused) {
        std::vector<std::string> argv{XK83T_SIM_EXE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const RunResult r = run_program(argv, 10s, dir, "sim");
        EXPECT_EQ(r.code, 2) << arguments[1] << " " << arguments.back() << ": " << r.err;
    }
}

// A line that cannot be opened is tried again after a wait that doubles:
// 100, 200, 400 and 800 ms here. Each attempt comes no sooner than the wait
// (a lower bound, safe under load), and the wait the host announces right
// after an attempt is no longer than it (so a fixed long wait fails too).
TEST(HostBackOff, GrowsWhileTheLineStaysClosed)
{
    int port;
    {
        ScratchDir dir;
        Simulator gone(dir, "gone", {"--tcp", "127.0.0.1:0"});
        port = gone.port();
    }  // stopped: nothing listens on the port now
    xk83t_host::LinkSettings line;
    line.kind = xk83t_host::LinkSettings::Kind::Tcp;
    line.host = "127.0.0.1";
    line.port = port;
    line.backoff = 100ms;
    xk83t_host::ModbusLink link(line);

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> attempt_before, attempt_after;
    std::map<std::size_t, long> announced;  // attempt number to the first wait announced after it
    const std::regex wait_text(R"(next attempt to reopen in (\d+) ms)");
    const auto give_up = Clock::now() + 30s;
    while (attempt_before.size() < 5 && Clock::now() < give_up) {
        const auto before = Clock::now();
        const auto r = link.read_registers(1, 0, 4);
        ASSERT_FALSE(r.ok);
        std::smatch m;
        if (r.error.find("cannot open") != std::string::npos) {
            attempt_before.push_back(before);
            attempt_after.push_back(Clock::now());
        } else if (std::regex_search(r.error, m, wait_text)) {
            announced.emplace(attempt_before.size(), std::stol(m[1]));
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(attempt_before.size(), 5u);
    long wait = 100;
    for (std::size_t k = 0; k + 1 < attempt_before.size(); ++k, wait *= 2) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(attempt_after[k + 1] - attempt_before[k]);
        EXPECT_GE(gap.count(), wait) << "attempt " << k + 2;
        if (announced.count(k + 1)) {
            EXPECT_LE(announced[k + 1], wait) << "after attempt " << k + 1;
        }
    }
    EXPECT_GE(announced.size(), 3u) << "the waits between attempts were never announced";
}

// The installed tree, as cmake --install lays it out: the host finds the
// plug-in in lib/xk83t and the examples in share/xk83t/examples by itself.
TEST(Installed, HostFindsThePluginAndTheExamplesWithoutBeingTold)
{
    ScratchDir dir;
    const std::string prefix = dir.file("prefix");
    const RunResult install =
        run_program({XK83T_CMAKE_COMMAND, "--install", XK83T_BUILD_DIR, "--prefix", prefix}, 60s, dir, "install");
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    const RunResult demo =
        run_program({prefix + "/bin/xk83t-host", "demo", "--baud", "460800", "--cycles", "1", "--quiet"}, 30s, dir,
                    "demo", dir.path());
    ASSERT_EQ(demo.code, 0) << demo.out << demo.err;
    const std::regex plugin(R"(plug-in: +(\S+)\n)");
    const std::regex settings(R"(settings: +(\S+) \(alarm mode 5\))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(demo.out, m, plugin)) << demo.out;
    EXPECT_EQ(std::filesystem::weakly_canonical(m[1].str()), std::filesystem::path(prefix + "/lib/xk83t/xk83t.so"));
    ASSERT_TRUE(std::regex_search(demo.out, m, settings)) << demo.out;
    EXPECT_EQ(std::filesystem::weakly_canonical(m[1].str()),
              std::filesystem::path(prefix + "/share/xk83t/examples/settings/xk83t-demo.json"));
    EXPECT_NE(demo.out.find("device 1: 1 cycles, 1 records published, 1 saved, 0 failed"), std::string::npos)
        << demo.out;
}

// A Depends entry with its version constraint dropped and the library's
// SONAME version written N: "libyaml-cpp0.7 (>= 0.7.0)" is libyaml-cppN.
std::set<std::string> dependency_names(const std::string& depends)
{
    std::set<std::string> names;
    std::istringstream in(depends);
    const std::regex versioned(R"(^(lib.*?)[0-9][0-9.]*$)");
    for (std::string entry; std::getline(in, entry, ',');) {
        entry = entry.substr(entry.find_first_not_of(' '));
        entry = entry.substr(0, entry.find(' '));
        names.insert(std::regex_replace(entry, versioned, "$1N"));
    }
    return names;
}

// The dependencies README.md states, package name to names as above.
std::map<std::string, std::set<std::string>> documented_dependencies()
{
    std::map<std::string, std::set<std::string>> documented;
    std::istringstream readme(read_file(std::string(XK83T_SOURCE_DIR) + "/README.md"));
    const std::regex row(R"(^\| `([a-z0-9-]+)` \| depends on (.*) \|$)");
    const std::regex name("`([^`]+)`");
    for (std::string line; std::getline(readme, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        const std::string list = m[2];
        std::set<std::string>& names = documented[m[1]];
        for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it)
            names.insert((*it)[1].str().substr(0, (*it)[1].str().find(' ')));
    }
    return documented;
}

// A sanitizer build's packages also depend on the sanitizers' runtimes,
// which a release build never links.
std::set<std::string> without_sanitizer_runtimes(std::set<std::string> names)
{
#ifdef XK83T_SANITIZED
    for (const char* runtime : {"libasanN", "libubsanN", "libtsanN", "liblsanN"})
        names.erase(runtime);
#endif
    return names;
}

TEST(Installed, PackagesDependOnWhatTheReadmeSays)
{
    const auto documented = documented_dependencies();
    ASSERT_EQ(documented.size(), 2u) << "README.md's table of package dependencies";
    ScratchDir dir;
    const RunResult pack = run_program(
        {XK83T_CPACK_COMMAND, "--config", std::string(XK83T_BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.path()}, 120s,
        dir, "cpack");
    ASSERT_EQ(pack.code, 0) << pack.out << pack.err;
    int packages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".deb")
            continue;
        const RunResult fields =
            run_program({"/usr/bin/dpkg-deb", "-f", entry.path().string(), "Package", "Depends"}, 10s, dir, "fields");
        ASSERT_EQ(fields.code, 0) << fields.err;
        std::smatch m;
        const std::regex package(R"(Package: (\S+)\nDepends: (.*)\n)");
        ASSERT_TRUE(std::regex_search(fields.out, m, package)) << fields.out;
        ASSERT_EQ(documented.count(m[1]), 1u) << m[1];
        EXPECT_EQ(without_sanitizer_runtimes(dependency_names(m[2])), documented.at(m[1])) << m[1] << ": " << m[2];
        ++packages;
    }
    EXPECT_EQ(packages, 2);
}

}  // namespace
