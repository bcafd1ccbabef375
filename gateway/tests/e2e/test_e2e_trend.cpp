// The per-minute statistics as a later process reads them: a run stopped
// as a service is (SIGTERM) leaves its minute in progress in the file, and
// `trend` in a new process finds it by the member's name.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

struct TrendRow {
    std::string minute;
    double mean = 0;
    int readings = 0;
};

std::vector<TrendRow> trend_rows(const std::string& csv)
{
    std::vector<TrendRow> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string minute, mean, min, max, readings;
        std::getline(fields, minute, ',');
        std::getline(fields, mean, ',');
        std::getline(fields, min, ',');
        std::getline(fields, max, ',');
        std::getline(fields, readings, ',');
        rows.push_back({minute, std::stod(mean), std::stoi(readings)});
    }
    return rows;
}

TEST(TrendAfterRestart, ANewProcessReadsTheMinutesOfAStoppedRun)
{
    ScratchDir dir;
    // Line A held at 57.80 V.
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    const std::string history = dir.file("history.db");
    const std::string out = dir.file("host.out");
    int documents = 0;
    {
        ChildProcess host(host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--history", history,
                                        "--cycles", "0", "--interval-ms", "100"}),
                          out, dir.file("host.err"));
        ASSERT_TRUE(wait_until([&] { return document_lines(read_file(out)) >= 3; }, 20s));
        ASSERT_EQ(host.stop(15s), 0) << read_file(dir.file("host.err"));
        documents = document_lines(read_file(out));
    }

    const RunResult trend =
        run_program({XK83T_HOST_EXE, "trend", "--history", history, "--signal", "A路进线-电压"}, 20s, dir, "trend");
    ASSERT_EQ(trend.code, 0) << trend.err;
    const std::vector<TrendRow> rows = trend_rows(trend.out);
    ASSERT_FALSE(rows.empty()) << "trend found no minute of a run with " << documents << " documents:\n"
                               << trend.out << trend.err << "\nthe run said:\n"
                               << read_file(dir.file("host.err"));
    int readings = 0;
    for (const TrendRow& row : rows) {
        EXPECT_NEAR(row.mean, 57.8, 0.001) << row.minute;
        readings += row.readings;
    }
    // Every completed cycle, the last minute's too although it was cut
    // short by the stop: its count says how many readings it holds.
    EXPECT_EQ(readings, documents) << trend.out << "\nthe run said:\n" << read_file(dir.file("host.err"));
}

}  // namespace
