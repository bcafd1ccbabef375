// The numbers a user gives the host: each has a range, and one outside it
// is refused at start naming the flag or the file's key; and the waits they
// set end on a stop or a reload rather than run their course.

#include "e2e_support.h"

#include <poll/poll_loop.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

void write_file(const std::string& path, const std::string& text)
{
    const std::string part = path + ".part";
    std::ofstream(part) << text;
    std::filesystem::rename(part, path);  // the host never reads half a file
}

std::string config_text(const std::string& options, const std::vector<const Simulator*>& devices)
{
    std::string text = "{" + options + R"("devices": [)";
    for (std::size_t i = 0; i < devices.size(); ++i)
        text += std::string(i ? ", " : "") + R"({"data_id": )" + std::to_string(i + 1) + R"(, "tcp": ")" +
                devices[i]->endpoint() + "\"}";
    return text + "]}";
}

TEST(OptionRanges, ANumberOutsideItsRangeIsRefusedNamingTheFlagOrTheKey)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const struct {
        std::vector<std::string> flags;
        std::string file_options;  // top-level keys of a host configuration, or none
        std::string says;
    } refused[] = {
        {{"--gap-ms", "20000"}, "", "--gap-ms must be from 0 to 1000 ms, not 20000"},
        {{"--retries", "1000000000"}, "", "--retries must be from 0 to 10 tries, not 1000000000"},
        {{"--interval-ms", "1000000000"}, "", "--interval-ms must be from 0 to 3600000 ms, not 1000000000"},
        {{"--timeout-ms", "600000"}, "", "--timeout-ms must be from 1 to 10000 ms, not 600000"},
        {{"--quiet-ms", "1000000"}, "", "--quiet-ms must be from 0 to 10000 ms"},
        {{"--backoff-ms", "0"}, "", "--backoff-ms must be from 1 to 300000 ms, not 0"},
        {{"--keep-records-hours", "1e9"}, "", "--keep-records-hours must be from 0.01 to 87600 hours"},
        {{}, R"("gap_ms": 20000, )", "\"gap_ms\" must be from 0 to 1000 ms, not 20000"},
        {{}, R"("retries": 1000000000, )", "\"retries\" must be from 0 to 10 tries, not 1000000000"},
        {{}, R"("interval_ms": 1e9, )", "\"interval_ms\" must be from 0 to 3600000 ms, not 1000000000"},
        {{}, R"("keep_energy_days": -1, )", "\"keep_energy_days\" must be from 0.01 to 36500 days, not -1"},
        {{}, R"("mqtt": {"url": "mqtt://127.0.0.1:1", "outbox_max_mb": 0}, )",
         "mqtt outbox_max_mb must be from 0.01 to 1048576 MB, not 0"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args{"poll", "--cycles", "1"};
        if (r.file_options.empty()) {
            args.insert(args.end(), {"--tcp", sim.endpoint()});
        } else {
            write_file(dir.file("host.json"), config_text(r.file_options, {&sim}));
            args.insert(args.end(), {"--config", dir.file("host.json")});
        }
        args.insert(args.end(), r.flags.begin(), r.flags.end());
        const std::size_t requests_before = sim.log().size();
        const RunResult run = run_program(host_command(args), 20s, dir, "host");
        EXPECT_EQ(run.code, 2) << r.says << ": " << run.err;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        EXPECT_EQ(sim.log().size(), requests_before) << r.says << ": polled although refused";
    }
}

// With the longest interval a user may give, a reload that adds a device
// starts its cycle at once, on a line already polled as on a new one, and a
// stop ends the wait at once: the run ends long before the hour is over.
TEST(Waits, AReloadAndAStopEndTheWaitBetweenCycles)
{
    ScratchDir dir;
    Simulator first(dir, "first", {"--tcp", "127.0.0.1:0", "--unit", "1", "--second-unit", "2"});
    Simulator second(dir, "second", {"--tcp", "127.0.0.1:0"});
    const auto device = [](unsigned id, const Simulator& sim, int unit) {
        return R"({"data_id": )" + std::to_string(id) + R"(, "tcp": ")" + sim.endpoint() + R"(", "unit": )" +
               std::to_string(unit) + "}";
    };
    const std::string config = dir.file("host.json"), out = dir.file("host.out"), err = dir.file("host.err");
    write_file(config, R"({"interval_ms": 3600000, "devices": [)" + device(1, first, 1) + "]}");
    ChildProcess host(host_command({"poll", "--config", config, "--json", "--quiet"}), out, err);
    ASSERT_TRUE(wait_until([&] { return read_file(out).find("{\"data_id\":1,") != std::string::npos; }, 20s))
        << read_file(err);

    write_file(config, R"({"interval_ms": 3600000, "devices": [)" + device(1, first, 1) + ", " +
                           device(2, first, 2) + ", " + device(3, second, 1) + "]}");
    host.send(SIGHUP);
    EXPECT_TRUE(wait_until([&] { return read_file(out).find("{\"data_id\":2,") != std::string::npos; }, 20s))
        << "the device a reload added to a line already polled waited for the interval to end:\n"
        << read_file(err);
    EXPECT_TRUE(wait_until([&] { return read_file(out).find("{\"data_id\":3,") != std::string::npos; }, 20s))
        << "the device a reload added on a new line waited for the interval to end:\n"
        << read_file(err);
    EXPECT_EQ(host.stop(20s), 0) << "a stop did not end the wait between cycles";
}

// A device that stops answering mid-cycle, with the longest reply timeout
// and the most tries a user may give: once the stop grace has passed, the
// reply awaited is given up and no try follows, so the host ends within
// the grace, not the grace and a 10 s timeout (or eleven of them).
struct StalledLine {
    const char* name;
    std::vector<std::string> sim;
    const char* host_flag;
};

void PrintTo(const StalledLine& line, std::ostream* out)
{
    *out << line.name;
}

class StalledRead : public ::testing::TestWithParam<StalledLine> {};

TEST_P(StalledRead, AStopEndsWithinTheGraceNotAfterTheReplysTimeout)
{
    ScratchDir dir;
    std::vector<std::string> sim_args = GetParam().sim;
    sim_args.insert(sim_args.end(), {"--stall-after", "5"});
    Simulator sim(dir, "sim", sim_args);
    ChildProcess host(host_command({"poll", GetParam().host_flag, sim.endpoint(), "--quiet", "--log", "--timeout-ms",
                                    "10000", "--retries", "10", "--quiet-ms", "100", "--interval-ms", "0"}),
                      dir.file("host.out"), dir.file("host.err"));
    ASSERT_TRUE(wait_until([&] { return sim.log().size() > 5; }, 20s)) << "the stalled read was never sent";
    EXPECT_EQ(host.stop(std::chrono::duration_cast<std::chrono::milliseconds>(xk83t_host::kStopGrace) + 2s), 0)
        << "a stop waited for the stalled read's timeout or its retries:\n"
        << read_file(dir.file("host.err"));
    EXPECT_NE(read_file(dir.file("host.err")).find("abandoned: the host is stopping"), std::string::npos)
        << "the log does not say the read was given up at the stop:\n"
        << read_file(dir.file("host.err"));
}

INSTANTIATE_TEST_SUITE_P(Waits, StalledRead,
                         ::testing::Values(StalledLine{"Tcp", {"--tcp", "127.0.0.1:0"}, "--tcp"},
                                           StalledLine{"Rtu", {"--rtu"}, "--rtu"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
