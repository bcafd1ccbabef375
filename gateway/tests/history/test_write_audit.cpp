// The audit log of register writes in the history file: what is kept, an
// older file gaining it, and its retention beside the alarm log.

#include "history_test_support.h"

#include <history/history_file.h>
#include <history/history_schema.h>
#include <history/retention.h>

#include <gtest/gtest.h>

using namespace xk83t_host;
using namespace xk83t_history_test;

namespace {

constexpr std::time_t kAt = 1700000000;

AuditedWrite write_at(std::time_t at, WriteVerdict verdict, std::vector<std::uint16_t> values = {412})
{
    AuditedWrite w;
    w.at = at;
    w.data_id = 7;
    w.first_register = 4197;
    w.values = std::move(values);
    w.by = "operator 王";
    w.note = "cooling test, 'quoted'";
    w.verdict = verdict;
    w.detail = verdict == WriteVerdict::refused ? "register 4197 is not writable" : "";
    return w;
}

TEST(WriteAudit, EveryFieldAndOutcomeReadsBackOldestFirst)
{
    TempFolder folder;
    const std::vector<AuditedWrite> written{
        write_at(kAt, WriteVerdict::confirmed), write_at(kAt + 1, WriteVerdict::mismatch, {1, 0, 65535}),
        write_at(kAt + 2, WriteVerdict::failed), write_at(kAt + 3, WriteVerdict::refused)};
    {
        HistoryFile file(folder.file("h.db"));
        // Out of order: the log reads back by time.
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            file.audit.record(*it);
    }
    HistoryFile file(folder.file("h.db"));
    const std::vector<AuditedWrite> back = file.audit.entries(0);
    ASSERT_EQ(back.size(), written.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].at, written[i].at);
        EXPECT_EQ(back[i].data_id, 7u);
        EXPECT_EQ(back[i].first_register, 4197);
        EXPECT_EQ(back[i].values, written[i].values);
        EXPECT_EQ(back[i].by, written[i].by);
        EXPECT_EQ(back[i].note, written[i].note);
        EXPECT_EQ(back[i].verdict, written[i].verdict) << verdict_name(back[i].verdict);
        EXPECT_EQ(back[i].detail, written[i].detail);
    }
    EXPECT_EQ(file.audit.entries(kAt + 2).size(), 2u);
}

TEST(WriteAudit, AFileOfTheVersionBeforeOpensAndGainsTheLog)
{
    TempFolder folder;
    const std::string path = folder.file("old.db");
    {
        HistoryFile file(path);
        AlarmEvent raised{AlarmEvent::Kind::Raised, 3, "a1", 2, {"name", "1", "text"}};
        file.alarms.record(raised, kAt);
        // The file as the version before left it: no audit log.
        file.db.exec("DROP TABLE write_audit; UPDATE schema_version SET version = 2");
    }
    ASSERT_EQ(query_text(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'write_audit'"), "0");
    HistoryFile file(path);
    EXPECT_EQ(query_text(path, "SELECT version FROM schema_version"), std::to_string(kHistorySchemaVersion));
    file.audit.record(write_at(kAt, WriteVerdict::confirmed));
    EXPECT_EQ(file.audit.entries(0).size(), 1u);
    EXPECT_EQ(file.alarms.events(0).size(), 1u) << "the alarm log was lost on the way";
}

TEST(WriteAudit, KeptAsLongAsTheAlarmLog)
{
    TempFolder folder;
    HistoryFile file(folder.file("h.db"));
    RetentionSettings windows;
    windows.energy = 10 * 24 * 3600;
    const std::time_t now = kAt + 30 * 24 * 3600;
    file.audit.record(write_at(now - windows.energy - 60, WriteVerdict::confirmed));
    file.audit.record(write_at(now - windows.energy + 60, WriteVerdict::refused));
    Retention retention(windows);
    for (int step = 0; step < 10 && retention.due(now); ++step)
        retention.step(file, now);
    const std::vector<AuditedWrite> kept = file.audit.entries(0);
    ASSERT_EQ(kept.size(), 1u) << "an entry older than the alarm log's window was kept, or a newer one dropped";
    EXPECT_EQ(kept[0].verdict, WriteVerdict::refused);
}

}  // namespace
