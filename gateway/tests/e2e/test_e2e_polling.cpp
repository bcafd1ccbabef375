// The host program loads the real xk83t.so and polls the simulator program
// over a pseudo-terminal and over TCP: every record it publishes and saves
// holds, byte for byte, the registers the simulator served in one cycle;
// mbpoll, a Modbus master we did not write, reads the same registers.

#include "e2e_support.h"

#include <acquisition/record.h>
#include <plugin/tests/support/layout_table.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

// Fast lines for tests: a pseudo-terminal at a high speed, a short guard gap.
const std::vector<std::string> kFastLine{"--gap-ms", "2"};
constexpr const char* kBaud = "230400";

// Builds the host's line options for the simulator: its endpoint after --tcp, or its
// pseudo-terminal path after --rtu with kBaud, then kFastLine in either case; over TCP this gives
// "--tcp", endpoint, "--gap-ms", "2".
std::vector<std::string> line_arguments(const Simulator& sim, bool tcp)
{
    std::vector<std::string> args = tcp ? std::vector<std::string>{"--tcp", sim.endpoint()}
                                        : std::vector<std::string>{"--rtu", sim.endpoint(), "--baud", kBaud};
    args.insert(args.end(), kFastLine.begin(), kFastLine.end());
    return args;
}

// The simulator's own line options. Port 0 lets it choose a free port and the RTU form names no
// path, so tests read the actual port or pseudo-terminal path back through sim.endpoint() and
// sim.port().
std::vector<std::string> sim_line(bool tcp)
{
    return tcp ? std::vector<std::string>{"--tcp", "127.0.0.1:0"} : std::vector<std::string>{"--rtu", "--baud", kBaud};
}

template <typename... Lists>
std::vector<std::string> join(Lists... lists)
{
    std::vector<std::string> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

// Every saved record is one cycle the simulator served completely, in
// order, and every such cycle was saved.
void expect_records_are_served_cycles(const std::vector<xk83t_host::HistoryRow>& rows,
                                      const std::vector<ServedCycle>& cycles, unsigned data_id)
{
    // Counts must agree before the element-wise loop; on a mismatch the ASSERT returns from this
    // helper, so cycles[i] is never read past its end.
    ASSERT_EQ(rows.size(), cycles.size()) << "records saved vs cycles the simulator served completely";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Labels every failure below with the 1-based record number.
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const std::vector<unsigned char>& record = rows[i].record;
        // The size check comes first because the memcpy calls and offsetof slices below read fixed
        // offsets into the record.
        ASSERT_EQ(record.size(), xk83t::kRecordSize);
        std::uint32_t id;
        // The first four bytes hold the data id; memcpy reads them without assuming alignment, in
        // host byte order.
        std::memcpy(&id, record.data(), 4);
        EXPECT_EQ(id, data_id);
        // Everything between the data id and update_time is register data: bytes 4 up to that
        // offset, 2574 bytes, which must equal the bytes the simulator served in the matching
        // cycle.
        const std::vector<unsigned char> registers(record.begin() + 4,
                                                   record.begin() + offsetof(XK83T_Data_t, update_time));
        EXPECT_TRUE(registers == cycles[i].registers) << "registers differ from cycle starting at request "
                                                       << cycles[i].first_request;
        std::uint16_t year;
        // The test cannot predict the timestamp, so only its leading 16-bit field is checked, and
        // only for being at least 2020.
        std::memcpy(&year, record.data() + offsetof(XK83T_Data_t, update_time), 2);
        EXPECT_GE(year, 2020);
    }
}

// served_cycles builds the expected records of every test here from the
// code's register plan and record offsets; the layout tables,
// typed in by hand, pin it down.
TEST(ServedCycles, PlacesEveryBlockWhereTheLayoutTablesSay)
{
    // Builds a log as if the simulator had served one function-3 read per layout row, numbered
    // from 1, with each word holding its register number plus 1. A word read back then names its
    // register, and the plus 1 keeps register 0 from looking like zero-filled bytes.
    std::vector<LoggedRequest> log;
    for (const xk83t_test::LayoutRow& row : xk83t_test::kLayoutTable) {
        LoggedRequest r;
        r.n = static_cast<long>(log.size()) + 1;
        r.function = 3;
        r.start = row.first_register;
        r.count = row.last_register - row.first_register + 1;
        r.action = "served";
        for (int reg = row.first_register; reg <= row.last_register; ++reg)
            r.words.push_back(static_cast<std::uint16_t>(reg + 1));
        log.push_back(r);
    }
    // One pass over the layout table must form exactly one complete cycle.
    const auto cycles = served_cycles(log);
    ASSERT_EQ(cycles.size(), 1u);
    const std::vector<unsigned char>& registers = cycles[0].registers;  // record bytes 4 to 2577
    // Bytes 4 to 2577 inclusive: 2578 - 4 = 2574.
    ASSERT_EQ(registers.size(), 2574u);
    // Layout offsets count from the start of the record while registers begins at record byte 4,
    // hence the subtraction; offset 4 maps to index 0.
    const auto word_at = [&registers](unsigned offset) {
        std::uint16_t word;
        std::memcpy(&word, registers.data() + offset - 4, 2);
        return word;
    };
    // Checking the first and the last register of each row pins both where a block starts and
    // where it ends.
    for (const xk83t_test::LayoutRow& row : xk83t_test::kLayoutTable) {
        EXPECT_EQ(word_at(row.first_offset), row.first_register + 1) << "register " << row.first_register;
        EXPECT_EQ(word_at(row.last_offset), row.last_register + 1) << "register " << row.last_register;
    }
}

// One transport under test: tcp picks the line options of both programs, and sim_values are extra
// simulator options appended after its line.
struct TransportCase {
    const char* name;
    bool tcp;
    std::vector<std::string> sim_values;  // --pattern, or plant values
};

// Lets gtest show the parameter by its name in failure messages.
void PrintTo(const TransportCase& c, std::ostream* out)
{
    *out << c.name;
}

class PollsSimulator : public ::testing::TestWithParam<TransportCase> {};

TEST_P(PollsSimulator, RecordsHoldWhatTheSimulatorServedByteForByte)
{
    ScratchDir dir;
    const TransportCase& c = GetParam();
    // The pseudo-terminal case runs the simulator with --pattern, the TCP case with no further
    // options.
    Simulator sim(dir, "sim", join(sim_line(c.tcp), c.sim_values));
    const RunResult host =
        run_program(host_command(join(std::vector<std::string>{"poll"}, line_arguments(sim, c.tcp),
                                      std::vector<std::string>{"--cycles", "4", "--interval-ms", "0", "--data-id",
                                                               "7", "--history", dir.file("history.db")})),
                    20s, dir, "host");
    sim.stop();
    ASSERT_EQ(host.code, 0) << host.err;
    // The run summary must show all four cycles published and saved and none failed.
    EXPECT_NE(host.out.find("device 7: 4 cycles, 4 records published, 4 saved, 0 failed"), std::string::npos)
        << host.out;
    // Rows are fetched for data id 7, the id the host was given with --data-id.
    const auto rows = history_rows(dir.file("history.db"), 7);
    EXPECT_EQ(rows.size(), 4u);
    // Each saved record is compared, in order, with the cycles the simulator's own log shows it
    // served completely.
    expect_records_are_served_cycles(rows, served_cycles(sim.log()), 7);
}

// Test names come from each case's name, such as
// Transports/PollsSimulator.RecordsHoldWhatTheSimulatorServedByteForByte/Tcp.
INSTANTIATE_TEST_SUITE_P(Transports, PollsSimulator,
                         ::testing::Values(TransportCase{"PseudoTerminal", false, {"--pattern"}},
                                           TransportCase{"Tcp", true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads registers with mbpoll; register number to value.
std::map<int, std::uint16_t> mbpoll_read(const ScratchDir& dir, const Simulator& sim, bool tcp, int start, int count)
{
    // Runs mbpoll once (-1) against slave address 1, reading holding registers printed in hex (-t
    // 4:hex) with zero-based numbering (-0), count registers from start.
    std::vector<std::string> argv{XK83T_MBPOLL_EXE, "-0", "-1", "-a", "1", "-t", "4:hex",
                                  "-r", std::to_string(start), "-c", std::to_string(count)};
    if (tcp) {
        // Over TCP, mbpoll needs the port the simulator chose, on the loopback address.
        argv.insert(argv.end(), {"-m", "tcp", "-p", std::to_string(sim.port()), "127.0.0.1"});
    } else {
        // Over RTU it opens the simulator's pseudo-terminal at kBaud with no parity.
        argv.insert(argv.end(), {"-m", "rtu", "-b", kBaud, "-P", "none", sim.endpoint()});
    }
    const RunResult r = run_program(argv, 10s, dir, "mbpoll");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::map<int, std::uint16_t> values;
    // Matches mbpoll's value lines such as "[12]:  0x00AB", which gives register 12 the value 171.
    // Lines of any other shape are ignored, so a short read shows as fewer map entries.
    const std::regex line(R"(\[(\d+)\]:\s+0x([0-9A-Fa-f]{4}))");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
        values[std::stoi((*it)[1])] = static_cast<std::uint16_t>(std::stoul((*it)[2], nullptr, 16));
    return values;
}

class MbpollCrossCheck : public ::testing::TestWithParam<bool> {};

TEST_P(MbpollCrossCheck, AnotherMasterReadsWhatTheHostPublished)
{
    // The mbpoll path is empty when mbpoll was not found; the test then fails instead of skipping.
    ASSERT_STRNE(XK83T_MBPOLL_EXE, "") << "mbpoll is not installed (scripts/setup-deps installs it)";
    const bool tcp = GetParam();
    ScratchDir dir;
    // The host's one cycle and mbpoll's later reads must see the same register values for the
    // comparison to hold, hence --frozen.
    Simulator sim(dir, "sim", join(sim_line(tcp), std::vector<std::string>{"--frozen"}));
    const RunResult host = run_program(
        host_command(join(std::vector<std::string>{"poll"}, line_arguments(sim, tcp),
                          std::vector<std::string>{"--cycles", "1", "--history", dir.file("history.db"), "--quiet"})),
        20s, dir, "host");
    ASSERT_EQ(host.code, 0) << host.err;
    const auto rows = history_rows(dir.file("history.db"), 1);
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<unsigned char>& record = rows[0].record;

    // Both areas, in mbpoll's largest reads.
    const struct {
        int first;
        int count;
        std::size_t offset;
    } areas[] = {{0, 1184, 4}, {4096, 103, 2372}};
    int compared = 0;
    for (const auto& area : areas)
        for (int start = area.first; start < area.first + area.count; start += 125) {
            const int count = std::min(125, area.first + area.count - start);
            const auto values = mbpoll_read(dir, sim, tcp, start, count);
            // A piece that came back short fails at once, naming its start and count.
            ASSERT_EQ(values.size(), static_cast<std::size_t>(count)) << "mbpoll read " << start << "+" << count;
            for (const auto& [reg, value] : values) {
                std::uint16_t published;
                // Each register's word lies two bytes per register past its area's start; register
                // 4197, for example, is at 2372 + 2 × 101 = 2574.
                std::memcpy(&published, record.data() + area.offset + 2 * static_cast<std::size_t>(reg - area.first), 2);
                ASSERT_EQ(published, value) << "register " << reg;
                ++compared;
            }
        }
    // 1184 + 103 = 1287: every register of both areas was compared exactly once.
    EXPECT_EQ(compared, 1287);
}

INSTANTIATE_TEST_SUITE_P(Transports, MbpollCrossCheck, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Tcp" : "PseudoTerminal"); });

TEST(PollJson, OneDocumentPerCompletedCycleAndNothingElseOnStandardOutput)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", sim_line(true));
    const RunResult host = run_program(
        host_command(join(std::vector<std::string>{"poll"}, line_arguments(sim, true),
                          std::vector<std::string>{"--cycles", "3", "--interval-ms", "0", "--json"})),
        20s, dir, "host");
    ASSERT_EQ(host.code, 0) << host.err;
    std::istringstream lines(host.out);
    int documents = 0;
    Json::CharReaderBuilder builder;
    // documents is counted in the loop's increment, so the cycle a message names is documents + 1.
    for (std::string line; std::getline(lines, line); ++documents) {
        Json::Value doc;
        std::string errors;
        std::istringstream one(line);
        EXPECT_TRUE(Json::parseFromStream(builder, one, &doc, &errors)) << line;
        // Every cycle completes here, so every line is a whole document:
        // all 699 members, with values from the record.
        ASSERT_TRUE(doc.isObject()) << "cycle " << documents + 1 << ": " << line;
        // rfind at position 0 only tests for the prefix: data_id must be the first member written,
        // with the value 1.
        EXPECT_EQ(line.rfind("{\"data_id\":1,", 0), 0u) << "the device's data id leads the line: " << line;
        // 700 members: the 699 of the record plus data_id.
        EXPECT_EQ(doc.size(), 700u) << line;
        // Members sampled by type: two numbers, a state string, the AlertArray object and a
        // non-empty update time.
        EXPECT_TRUE(doc["A路进线-电压"].isDouble()) << line;
        EXPECT_TRUE(doc["B48电流负载比"].isDouble()) << line;
        EXPECT_TRUE(doc["B48开关告警状态"].isString()) << line;
        EXPECT_TRUE(doc["AlertArray"].isObject()) << line;
        EXPECT_FALSE(doc["更新时间"].asString().empty()) << line;
    }
    // Three lines in all: one per completed cycle, and nothing else on standard output.
    EXPECT_EQ(documents, 3);
    // The plug-in's own console lines go to standard error, marked.
    EXPECT_NE(host.err.find("xk83t| rvSize is 0"), std::string::npos) << host.err;
}

TEST(PollHistory, LatestRecordIsRestoredAtStartAndNotSavedAgain)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", sim_line(true));
    // Both runs use this same command, so the second run opens the history the first one wrote.
    const auto command = host_command(join(std::vector<std::string>{"poll"}, line_arguments(sim, true),
                                           std::vector<std::string>{"--cycles", "2", "--interval-ms", "0",
                                                                    "--history", dir.file("history.db"), "--quiet"}));
    const RunResult first = run_program(command, 20s, dir, "first");
    ASSERT_EQ(first.code, 0) << first.err;
    // The first run starts with no history to restore from.
    EXPECT_EQ(first.out.find("restored"), std::string::npos);
    const RunResult second = run_program(command, 20s, dir, "second");
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.out.find("device 1: restored its latest record from the history"), std::string::npos)
        << second.out;
    sim.stop();
    // Two cycles per run over two runs gives 4 rows; had the restored record been saved again,
    // there would be 5.
    EXPECT_EQ(history_rows(dir.file("history.db"), 1).size(), 4u);
    // The simulator's log spans both runs, so all four rows are matched against its served cycles
    // in order.
    expect_records_are_served_cycles(history_rows(dir.file("history.db"), 1), served_cycles(sim.log()), 1);
}

// The printed lines of each cycle of a text run, by cycle number.
std::map<int, std::vector<std::string>> lines_by_cycle(const std::string& out)
{
    std::map<int, std::vector<std::string>> cycles;
    std::istringstream in(out);
    // Cycle headings look like "=== cycle 3  device 1 ...". Heading lines are not kept, and lines
    // before the first heading are dropped because cycle stays 0 until then.
    const std::regex heading(R"(=== cycle (\d+)  .*)");
    int cycle = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading))
            cycle = std::stoi(m[1]);
        else if (cycle > 0)
            cycles[cycle].push_back(line);
    }
    return cycles;
}

// The demo's story as it is printed: line A's voltage goes over the example
// settings' upper limit (57) before cycle 2 and back under the recovery
// value (56) before cycle 4; the plug-in's mode-5 rule raises the alarm in
// cycle 2 and clears it in cycle 4, and the host prints both. The switch and
// surge-protector alarms of cycle 3 are the host's own, on the document's
// state members, and end in cycle 4.
TEST(Demo, RunsTheMainJobEndToEnd)
{
    ScratchDir dir;
    // The test starts no simulator here: the demo subcommand is given only its baud and its cycle
    // count.
    const RunResult demo = run_program(host_command({"demo", "--baud", "460800", "--cycles", "4"}), 45s, dir, "demo");
    ASSERT_EQ(demo.code, 0) << demo.out << demo.err;
    // Each of the four cycles must read all 41 blocks and publish its record.
    for (int cycle = 1; cycle <= 4; ++cycle)
        EXPECT_NE(demo.out.find("=== cycle " + std::to_string(cycle) + "  device 1  41 blocks read, record published"),
                  std::string::npos)
            << demo.out;
    EXPECT_NE(demo.out.find(">>> before cycle 2"), std::string::npos);
    EXPECT_NE(demo.out.find("settings/xk83t-demo.json (alarm mode 5)"), std::string::npos);
    EXPECT_NE(demo.out.find("device 1: 4 cycles, 4 records published, 4 saved, 0 failed"), std::string::npos);

    std::map<int, std::vector<std::string>> events;
    // Keeps only the alarm and report lines, both indented by two spaces, grouped by the cycle
    // that printed them.
    for (const auto& [cycle, lines] : lines_by_cycle(demo.out))
        for (const std::string& line : lines)
            if (line.rfind("  alarm ", 0) == 0 || line.rfind("  report", 0) == 0)
                events[cycle].push_back(line);
    // Cycle 2 holds only the mode-5 voltage alarm; 57.7999992 is the value as printed, above the
    // limit of 57.
    ASSERT_EQ(events[2].size(), 1u) << demo.out;
    EXPECT_EQ(events[2][0], "  alarm raised   device 1  id 0418101001  level 2  A路进线-电压  57.7999992  "
                            "当前值57.7999992高于阈值:57");
    // Cycle 3 raises the four switch and surge-protector alarms, in the order printed.
    EXPECT_EQ(events[3], (std::vector<std::string>{
                             "  alarm raised   device 1  id A7开关告警状态  level 2  告警",
                             "  alarm raised   device 1  id A路进线开关告警状态  level 2  告警",
                             "  alarm raised   device 1  id B12开关告警状态  level 2  告警",
                             "  alarm raised   device 1  id B路进线防雷器告警状态  level 2  告警",
                         }))
        << demo.out;
    // Cycle 4 prints five lines, the voltage clear first. Only that line's prefix is checked,
    // since its value follows, and of the other four only the first is checked whole.
    ASSERT_EQ(events[4].size(), 5u) << demo.out;
    EXPECT_EQ(events[4][0].rfind("  alarm cleared  device 1  id 0418101001  A路进线-电压  ", 0), 0u) << events[4][0];
    EXPECT_EQ(events[4][1], "  alarm cleared  device 1  id A7开关告警状态  正常");
    // events[1] uses map operator[], which yields an empty list when cycle 1 printed no alarm
    // line, so this checks that cycle 1 was quiet.
    EXPECT_TRUE(events[1].empty()) << demo.out;

    // What an operator reads: no plug-in lines, the feeders not in use on
    // one line, the latched alerts called so.
    EXPECT_EQ(demo.out.find("xk83t| "), std::string::npos);
    // The feeders not in use are printed on one line as ranges.
    EXPECT_NE(demo.out.find("\n未启用: A41-A48, B39-B48\n"), std::string::npos) << demo.out;
    EXPECT_NE(demo.out.find("\nAlertArray (latched since start)"), std::string::npos);
}

TEST(Demo, ShowsThePluginsLinesWhenVerbose)
{
    ScratchDir dir;
    const RunResult demo =
        run_program(host_command({"demo", "--baud", "460800", "--cycles", "1", "--verbose"}), 45s, dir, "demo");
    ASSERT_EQ(demo.code, 0) << demo.out << demo.err;
    // With --verbose the plug-in's own lines appear on standard output, indented, whereas the run
    // above must show none.
    EXPECT_NE(demo.out.find("  xk83t| InitSetting 1 b_mode_:5\n"), std::string::npos) << demo.out;
}

}  // namespace
