// Modbus TCP replies that are not for their request: another unit id, a
// protocol id other than 0, an MBAP length that is not the reply's, another
// transaction id. Each is a failed exchange, said once in the log, and
// none of their registers reaches a document or the history.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {

struct WrongReply {
    const char* name;
    const char* sim_switch;
    const char* field;   // as the log names it
    const char* detail;  // as the failed cycle says it
};

void PrintTo(const WrongReply& c, std::ostream* out)
{
    *out << c.sim_switch;
}

class TcpReplies : public ::testing::TestWithParam<WrongReply> {};

TEST_P(TcpReplies, AReplyNotForTheRequestIsAFailedExchange)
{
    const WrongReply& c = GetParam();
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--unit", "1", c.sim_switch, "1"});
    const std::string history = dir.file("history.db");
    const RunResult run = run_program(host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--history",
                                                    history, "--cycles", "3", "--interval-ms", "0", "--timeout-ms",
                                                    "300", "--retries", "1"}),
                                      30s, dir, "host");
    EXPECT_NE(run.code, 0) << run.err;  // no cycle completed
    EXPECT_EQ(document_lines(run.out), 0) << "a reply with the wrong " << c.field << " was taken as data:\n"
                                          << run.out.substr(0, 400);
    EXPECT_TRUE(history_rows(history, 1).empty()) << "a reply with the wrong " << c.field << " reached the history";
    EXPECT_NE(run.err.find(c.detail), std::string::npos) << run.err;
    EXPECT_EQ(xk83t_e2e::count_of(run.err, std::string("replies refused, their ") + c.field + " does not match the request"), 1)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    EveryHeaderField, TcpReplies,
    ::testing::Values(WrongReply{"UnitId", "--wrong-unit-every", "unit id", "(unit id 2, not 1)"},
                      WrongReply{"ProtocolId", "--wrong-protocol-every", "protocol id", "(protocol id 1, not 0)"},
                      WrongReply{"Length", "--wrong-length-every", "length", "(MBAP length "},
                      WrongReply{"TransactionId", "--corrupt-every", "transaction id", "transaction id"}),
    [](const ::testing::TestParamInfo<WrongReply>& info) { return std::string(info.param.name); });

// A stray wrong reply costs a retry, not the cycle; the log says when the
// replies were refused and when they matched again.
TEST(TcpReplies, ARetryAfterAStrayReplyKeepsTheCycle)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--wrong-unit-every", "50"});
    const RunResult run = run_program(host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--cycles",
                                                    "2", "--interval-ms", "0", "--retries", "1"}),
                                      30s, dir, "host");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(document_lines(run.out), 2);
    EXPECT_EQ(xk83t_e2e::count_of(run.err, "replies refused, their unit id does not match the request"), 1) << run.err;
    EXPECT_EQ(xk83t_e2e::count_of(run.err, "replies match their requests again"), 1) << run.err;
}

}  // namespace
