/*
 * Stores each audited register write as one write_audit row and reads rows back from a given time
 * onward, converting the values list and the verdict to and from text. Rows come back in time
 * order, with ties in id order. Old rows are deleted in bounded batches through the history
 * database.
 */
#include "write_audit.h"

#include <sqlite3.h>

#include <sstream>

namespace xk83t_host {

namespace {

constexpr const char* kRecord =
    "INSERT INTO write_audit (at, data_id, first_register, written, who, note, outcome, detail)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kEntries =
    "SELECT at, data_id, first_register, written, who, note, outcome, detail FROM write_audit"
    " WHERE at >= ? ORDER BY at, id";
constexpr const char* kDeleteBefore =
    "DELETE FROM write_audit WHERE id IN (SELECT id FROM write_audit WHERE at < ? ORDER BY at LIMIT ?)";

// The verdicts that verdict_of can recognise by name.
constexpr WriteVerdict kVerdicts[] = {WriteVerdict::confirmed, WriteVerdict::mismatch, WriteVerdict::failed,
                                      WriteVerdict::refused};

// The values as the file keeps them: "412,0,7".
std::string values_text(const std::vector<std::uint16_t>& values)
{
    std::string text;
    for (std::uint16_t v : values)
        text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

std::vector<std::uint16_t> values_of(const std::string& text)
{
    std::vector<std::uint16_t> values;
    std::istringstream in(text);
    std::string item;
    // Empty text yields no values, so an empty list survives the round trip; each item goes
    // through stoul and is narrowed to 16 bits.
    while (std::getline(in, item, ','))
        values.push_back(static_cast<std::uint16_t>(std::stoul(item)));
    return values;
}

WriteVerdict verdict_of(const std::string& name)
{
    for (WriteVerdict v : kVerdicts)
        if (name == verdict_name(v))
            return v;
    // A name that matches no listed verdict is read back as failed.
    return WriteVerdict::failed;
}

}  // namespace

void WriteAudit::record(const AuditedWrite& write)
{
    sqlite3_stmt* s = db_.statement(kRecord);
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(write.at));
    sqlite3_bind_int64(s, 2, write.data_id);
    sqlite3_bind_int(s, 3, write.first_register);
    bind_text(s, 4, values_text(write.values));
    bind_text(s, 5, write.by);
    bind_text(s, 6, write.note);
    bind_text(s, 7, verdict_name(write.verdict));
    bind_text(s, 8, write.detail);
    db_.step_done(s);
}

std::vector<AuditedWrite> WriteAudit::entries(std::time_t since)
{
    std::vector<AuditedWrite> list;
    sqlite3_stmt* s = db_.statement(kEntries);
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(since));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        AuditedWrite w;
        w.at = static_cast<std::time_t>(sqlite3_column_int64(s, 0));
        w.data_id = static_cast<unsigned>(sqlite3_column_int64(s, 1));
        w.first_register = sqlite3_column_int(s, 2);
        w.values = values_of(column_text(s, 3));
        w.by = column_text(s, 4);
        w.note = column_text(s, 5);
        w.verdict = verdict_of(column_text(s, 6));
        w.detail = column_text(s, 7);
        list.push_back(std::move(w));
    }
    sqlite3_reset(s);
    // Any step result other than SQLITE_DONE goes to db_.fail, after the reset.
    if (rc != SQLITE_DONE)
        db_.fail(rc);
    return list;
}

int WriteAudit::delete_before(std::time_t cutoff, int limit)
{
    // The subquery picks the entries with the oldest at first, so each call removes at most limit
    // of the oldest rows before cutoff.
    return db_.delete_batch(kDeleteBefore, cutoff, limit);
}

}  // namespace xk83t_host
