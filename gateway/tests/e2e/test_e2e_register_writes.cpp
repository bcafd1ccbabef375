// Operators' register writes: through xk83t-host write straight to the
// simulator over TCP and a pseudo-terminal, each outcome with its exit
// status and its audit log entry; bad input refused before anything is
// sent; and a write that comes in the middle of a device's cycle, which
// abandons the cycle for the next one to start from its first block.

#include "e2e_support.h"

#include <acquisition/register_plan.h>
#include <acquisition/record.h>
#include <poll/host_session.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace xk83t_e2e;
using namespace xk83t_host;
using namespace std::chrono_literals;

namespace {

// Register 4197, which write_config lets device 1 write from 0 to 600; the in-process test at the
// end writes it directly.
constexpr int kTemperature = 4197;

// Device 1 may have its temperature register written (0 to 600) and the
// first feeder switches (0 or 1).
std::string write_config(const ScratchDir& dir)
{
    // The config's TCP link names port 1, yet every write here passes its own --tcp or --rtu, and
    // a write without one is refused below. "registers": [4101, 4103] admits writes within 4101 to
    // 4103: --values 1,0,1 at 4101 covers 4101 to 4103 and is confirmed, while 1,1,1 at 4102
    // reaches 4104 and is refused.
    const std::string path = dir.file("host.json");
    std::ofstream(path) << R"({"history": "history.db", "devices": [{"data_id": 1, "tcp": "127.0.0.1:1",
        "writable": [{"register": 4197, "min": 0, "max": 600}, {"registers": [4101, 4103], "values": [0, 1]}]}]})";
    return path;
}

std::vector<std::string> line_of(const Simulator& sim, bool tcp)
{
    // Line options for the write and poll commands: TCP by the simulator's endpoint, RTU by its
    // pseudo-terminal path at 9600 baud.
    return tcp ? std::vector<std::string>{"--tcp", sim.endpoint()}
               : std::vector<std::string>{"--rtu", sim.endpoint(), "--baud", "9600"};
}

// One write scenario: the expected exit status, the outcome word the host prints after ": " and
// records in the audit log, and whether any request should reach the simulator.
struct OutcomeCase {
    const char* name;
    std::vector<std::string> sim;    // the simulator's options beyond its line
    std::vector<std::string> write;  // what to write
    int status;
    const char* outcome;
    bool reaches_the_line;
};

// Exit statuses: 0 when the write is confirmed, 3 when the simulator's echo differs from what was
// sent, 4 when no reply comes (--drop-every 1 drops every one), and 5 for writes the writable
// rules refuse before anything is sent.
const OutcomeCase kOutcomes[] = {
    {"confirmed", {}, {"--register", "4197", "--value", "412"}, 0, "confirmed", true},
    {"confirmed, several", {}, {"--register", "4101", "--values", "1,0,1"}, 0, "confirmed", true},
    {"mismatch", {"--write-echo-wrong"}, {"--register", "4197", "--value", "412"}, 3, "mismatch", true},
    {"no reply", {"--drop-every", "1"}, {"--register", "4197", "--value", "412"}, 4, "failed", true},
    {"register not allowed", {}, {"--register", "4", "--value", "1"}, 5, "refused", false},
    {"value out of its range", {}, {"--register", "4197", "--value", "601"}, 5, "refused", false},
    {"a run past the allowed", {}, {"--register", "4102", "--values", "1,1,1"}, 5, "refused", false},
};

void run_outcomes(bool tcp)
{
    // Each case gets its own scratch directory and simulator, so one case's requests and audit
    // entry never show up in another's checks.
    for (const OutcomeCase& c : kOutcomes) {
        SCOPED_TRACE(std::string(c.name) + (tcp ? " over TCP" : " over RTU"));
        ScratchDir dir;
        std::vector<std::string> sim_args = tcp ? std::vector<std::string>{"--tcp", "127.0.0.1:0"}
                                                : std::vector<std::string>{"--rtu"};
        sim_args.insert(sim_args.end(), c.sim.begin(), c.sim.end());
        Simulator sim(dir, "sim", sim_args);
        // The 300 ms timeout keeps the no-reply case short; --by and --note must reappear in the
        // audit entry.
        std::vector<std::string> args{"write", "--config", write_config(dir), "--device", "1", "--timeout-ms", "300",
                                      "--by", "ana", "--note", "commissioning"};
        const std::vector<std::string> line = line_of(sim, tcp);
        args.insert(args.end(), line.begin(), line.end());
        args.insert(args.end(), c.write.begin(), c.write.end());
        const RunResult run = run_program(host_command(args), 30s, dir, "write");
        EXPECT_EQ(run.code, c.status) << "exit status of a write that came to " << c.outcome << "\n"
                                      << run.out << run.err;
        EXPECT_NE(run.out.find(std::string(": ") + c.outcome), std::string::npos) << run.out;

        // The simulator logs a request once its reply is out.
        if (c.reaches_the_line)
            wait_until([&] { return !sim.log().empty(); }, 2s);
        // Refused cases skip the wait above and must leave the log empty.
        const std::vector<LoggedRequest> requests = sim.log();
        EXPECT_EQ(!requests.empty(), c.reaches_the_line) << requests.size() << " requests reached the simulator";

        // The audit is read back with the history program from the scratch directory's history.db.
        const RunResult audit = run_program(history_command({"audit", "--history", dir.file("history.db")}), 10s,
                                            dir, "audit");
        EXPECT_EQ(audit.code, 0) << audit.err;
        // Exactly one line: each write, a refused one included, leaves one audit entry.
        EXPECT_EQ(count_of(audit.out, "\n"), 1) << audit.out;
        // The entry names the local command, the --by name and the outcome word.
        EXPECT_NE(audit.out.find("by local command, ana  " + std::string(c.outcome)), std::string::npos) << audit.out;
        EXPECT_NE(audit.out.find("note: commissioning"), std::string::npos) << audit.out;
    }
}

TEST(RegisterWrites, EachOutcomeOverTcp)
{
    run_outcomes(true);
}

TEST(RegisterWrites, EachOutcomeOverRtu)
{
    run_outcomes(false);
}

// What the write wrote, a later cycle reads: the temperature member shows
// 41.2 (tenths of a degree).
TEST(RegisterWrites, TheNextCycleReadsWhatWasWritten)
{
    ScratchDir dir;
    // The written value must still be in place when the poll reads it, hence --frozen.
    Simulator sim(dir, "sim", {"--rtu", "--frozen"});
    const RunResult write = run_program(host_command({"write", "--config", write_config(dir), "--device", "1",
                                                      "--rtu", sim.endpoint(), "--register", "4197", "--value",
                                                      "412"}),
                                        30s, dir, "write");
    ASSERT_EQ(write.code, 0) << write.out << write.err;
    const RunResult poll =
        run_program(host_command({"poll", "--rtu", sim.endpoint(), "--cycles", "1", "--json", "--quiet"}), 30s, dir,
                    "poll");
    ASSERT_EQ(poll.code, 0) << poll.err;
    // Only the first line is parsed, since each cycle's JSON document takes one line.
    const Json::Value document = parse_json(poll.out.substr(0, poll.out.find('\n')));
    // The register holds tenths of a degree: 412 reads back as 41.2.
    EXPECT_NEAR(document["环境温度"].asDouble(), 41.2, 0.001) << poll.out;
}

TEST(RegisterWrites, BadInputIsRefusedBeforeAnythingIsSent)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::string config = write_config(dir);
    // Each case gives its extra arguments, the expected exit status and text the output must
    // contain. Status 2 marks malformed arguments; status 5 marks a well-formed write outside the
    // register space, as 65535 with two values would reach 65536.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--device", "1", "--register", "4197"}, 2, "give exactly one of --value and --values"},
        {{"--device", "1", "--register", "4197", "--value", "1", "--values", "1,2"}, 2, "exactly one of"},
        {{"--device", "1", "--register", "4197", "--value", "65536"}, 2, "--value must be from 0 to 65535"},
        {{"--device", "1", "--register", "4197", "--value", "-1"}, 2, "--value must be a whole number"},
        {{"--device", "1", "--register", "4197", "--value", "1e2"}, 2, "--value must be a whole number"},
        {{"--device", "1", "--register", "x", "--value", "1"}, 2, "--register must be a whole number"},
        {{"--device", "1", "--register", "4101", "--values", "1,,0"}, 2, "each of --values must be a whole number"},
        {{"--device", "1", "--register", "4101", "--values", "1,0,"}, 2, "--values must be a list"},
        {{"--device", "9", "--register", "4197", "--value", "1"}, 2, "no device 9 in"},
        {{"--device", "1", "--register", "4197", "--value", "1", "--by", "a\tb"}, 2, "--by"},
        {{"--device", "1", "--register", "65535", "--values", "1,1"}, 5, "registers run from 0 to 65535"},
    };
    // All cases share one simulator, whose log must stay empty to the end.
    for (const auto& c : cases) {
        std::vector<std::string> args{"write", "--config", config, "--tcp", sim.endpoint()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = run_program(host_command(args), 30s, dir, "write");
        EXPECT_EQ(run.code, c.status) << c.says << "\n" << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    }
    // The config names a TCP link, yet a write without --rtu or --tcp is refused with status 2.
    const RunResult without_line = run_program(
        host_command({"write", "--config", config, "--device", "1", "--register", "4197", "--value", "1"}), 30s, dir,
        "write");
    EXPECT_EQ(without_line.code, 2);
    EXPECT_NE(without_line.err.find("give --rtu PATH or --tcp HOST:PORT"), std::string::npos) << without_line.err;
    // No case above, this last one included, may have sent any request.
    EXPECT_TRUE(sim.log().empty()) << "a refused write reached the line";
}

// In the gateway a write waits for its device's line: a device in the
// middle of its cycle gives the line up before its next read, the write
// goes out, and the device's next cycle reads every block afresh from the
// first, so no record mixes blocks from before the write with later ones.
TEST(RegisterWrites, AWriteInTheMiddleOfACycleAbandonsItAndTheNextStartsFromItsFirstBlock)
{
    // Drives the host's session in-process rather than through the program, so that the cycle can
    // be interrupted at a chosen read.
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--pattern"});
    DeviceConfig device;
    device.data_id = 1;
    device.link.kind = LinkSettings::Kind::Tcp;
    device.link.host = "127.0.0.1";
    device.link.port = sim.port();
    // Only register 4197 is writable, with no range given.
    device.writable = write_permissions_of(parse_json(R"([{"register": 4197}])"));
    SessionOptions options;
    options.plugin = XK83T_PLUGIN_PATH;
    options.devices = {device};
    std::ostringstream log;
    // The session writes its messages into log, which is checked at the end.
    HostSession session(options, log);
    session.start_devices();
    HostedDevice& hosted = *session.find_device(1);

    constexpr int kWriteBefore = 10;
    int asked = 0;
    // The callback is asked whether a write is waiting and answers yes on its 10th call, so nine
    // reads go out and the cycle is abandoned at 10, before its tenth read.
    const CycleOutcome abandoned = session.poll(hosted, {}, {}, [&] { return ++asked == kWriteBefore; });
    EXPECT_EQ(abandoned.abandoned_at, kWriteBefore) << "the cycle did not give the line up to the waiting write";
    EXPECT_FALSE(abandoned.completed);
    // Writes 412 to the temperature register on behalf of "operator", the name the log line at the
    // end shows.
    const WriteResult written = session.write_now(hosted, {1, kTemperature, {412}, "operator", ""});
    EXPECT_EQ(written.verdict, WriteVerdict::confirmed) << written.detail;
    const CycleOutcome next = session.poll(hosted);
    EXPECT_TRUE(next.completed) << next.error;
    // Completed is 1 and failed is 0: the abandoned cycle counts as neither.
    EXPECT_EQ(hosted.completed, 1u);
    EXPECT_EQ(hosted.failed, 0u) << "the abandoned cycle counted as failed";

    const std::size_t reads = xk83t::kRegisterPlan.size();
    // Nine reads before the write, the write itself, then the whole plan once more; for a plan of
    // 41 blocks that is 9 + 1 + 41 = 51 requests.
    const std::size_t expected = (kWriteBefore - 1) + 1 + reads;
    // The simulator logs a request once its reply is out.
    wait_until([&] { return sim.log().size() >= expected; }, 2s);
    const std::vector<LoggedRequest> requests = sim.log();
    ASSERT_EQ(requests.size(), expected);
    // The abandoned cycle's reads follow the plan in order up to the ninth.
    for (int k = 0; k < kWriteBefore - 1; ++k)
        EXPECT_EQ(requests[k].start, xk83t::kRegisterPlan[k].start) << "read " << k + 1;
    // Function 6 writes a single register, and it comes straight after the ninth read.
    EXPECT_EQ(requests[kWriteBefore - 1].function, 6) << "the write follows the reads made";
    EXPECT_EQ(requests[kWriteBefore - 1].start, kTemperature);
    // The next cycle starts again at the plan's first block, not at the tenth.
    EXPECT_EQ(requests[kWriteBefore].start, xk83t::kRegisterPlan[0].start) << "the next cycle starts from its first block";

    // Grouping the log yields one complete cycle, because the nine abandoned reads do not form
    // one.
    const std::vector<ServedCycle> cycles = served_cycles(requests);
    ASSERT_EQ(cycles.size(), 1u);
    // The session's latest record for the device must hold exactly that cycle's bytes.
    const std::vector<unsigned char> record = session.services().latest(*hosted.device).record;
    ASSERT_EQ(record.size(), xk83t::kRecordSize);
    const std::vector<unsigned char> registers(record.begin() + 4,
                                               record.begin() + offsetof(XK83T_Data_t, update_time));
    EXPECT_TRUE(registers == cycles[0].registers) << "the record mixes blocks of two cycles";
    EXPECT_NE(log.str().find("device 1: write 4197=412 by operator: confirmed"), std::string::npos) << log.str();
}

}  // namespace
