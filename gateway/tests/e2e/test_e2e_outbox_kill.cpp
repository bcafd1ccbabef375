// A cycle the history holds is in the MQTT outbox too: the host killed
// (SIGKILL) right after the history's commit of a cycle leaves that cycle's
// alarm events and document waiting in the outbox, for the broker it has
// not reached yet. The host kills itself at that point through its test
// switch (XK83T_TEST_KILL_AFTER_COMMIT); no broker is needed, since the
// outbox keeps what the broker has not acknowledged.

#include "e2e_support.h"

#include <history/history_file.h>
#include <mqtt/mqtt_outbox.h>
#include <poll/cycle_writer.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace xk83t_e2e;
using namespace std::chrono_literals;

namespace {


TEST(OutboxAndHistory, AKillRightAfterTheHistorysCommitLosesNoEventForTheBroker)
{
    ScratchDir dir;
    // Switch and surge-protector alarms: the first cycle raises them.
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--alarm", "--frozen"});
    const std::string history = dir.file("history.db");
    setenv(xk83t_host::kKillAfterCommitVariable, "1", 1);
    const RunResult run = run_program(
        host_command({"poll", "--tcp", sim.endpoint(), "--interval-ms", "0", "--quiet", "--history", history,
                      "--mqtt", "mqtt://127.0.0.1:" + std::to_string(free_port())}),
        30s, dir, "host");
    unsetenv(xk83t_host::kKillAfterCommitVariable);
    ASSERT_EQ(run.code, -1) << "the host was to kill itself after its first commit\n" << run.out << run.err;

    std::vector<unsigned long> logged;
    {
        xk83t_host::HistoryFile file(history);
        for (const xk83t_host::LoggedAlarm& event : file.alarms.events(0))
            logged.push_back(event.seq);
        // The first cycle, and those that completed while the writer
        // gathered them into its first transaction.
        ASSERT_GE(file.records.rows(1).size(), 1u) << "the cycle was committed";
    }
    ASSERT_FALSE(logged.empty()) << "the simulator's alarms raise events in the first cycle";

    xk83t_host::MqttOutbox outbox(history);
    std::vector<std::string> events;
    int documents = 0;
    for (const xk83t_host::OutboxMessage& m : outbox.after(0, 1000)) {
        if (m.kind == xk83t_host::OutboxMessage::Kind::AlarmEvent)
            events.push_back(m.payload);
        else
            ++documents;
    }
    EXPECT_EQ(documents, 1) << "the first cycle's document waits for the broker";
    ASSERT_EQ(events.size(), logged.size()) << "every event the history logged waits for the broker";
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_NE(events[i].find("\"seq\":" + std::to_string(logged[i]) + ","), std::string::npos) << events[i];
}

}  // namespace
