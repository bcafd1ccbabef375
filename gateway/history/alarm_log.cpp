/*
 * Keeps the alarm history in the history database. record gives each event the device's next
 * sequence number from alarm_sequence, appends it to alarm_event, and mirrors raised and cleared
 * alarms into alarm_active, the table that active reads. acknowledge marks one active row, logs an
 * "acknowledged" event and trims older acknowledgement events. Each query is a statement obtained
 * from HistoryDb, bound, stepped and reset here; delete_before removes old events in batches.
 */
#include "alarm_log.h"

#include "history/history_command.h"

#include <sqlite3.h>

#include <stdexcept>

namespace xk83t_host {

namespace {

// An upsert: a device's first event gets 1, and each later one gets the last number plus 1. The
// number is then read back with kLastSeq.
constexpr const char* kNextSeq =
    "INSERT INTO alarm_sequence (data_id, last_seq) VALUES (?, 1)"
    " ON CONFLICT (data_id) DO UPDATE SET last_seq = last_seq + 1";
constexpr const char* kLastSeq = "SELECT last_seq FROM alarm_sequence WHERE data_id = ?";
constexpr const char* kLog =
    "INSERT INTO alarm_event (data_id, seq, at, kind, level, alarm_id, name, value, text, acked_by, note)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kRaise =
    "INSERT OR REPLACE INTO alarm_active (data_id, alarm_id, level, raised_at, raised_seq, name, value, text)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kStillRaised =
    "UPDATE alarm_active SET name = ?3, value = ?4, text = ?5 WHERE data_id = ?1 AND alarm_id = ?2";
constexpr const char* kClear = "DELETE FROM alarm_active WHERE data_id = ? AND alarm_id = ?";
// A NULL ?1 lists every device's alarms, with the oldest raised first for each device.
constexpr const char* kActive =
    "SELECT data_id, alarm_id, level, raised_at, raised_seq, name, value, text, acked_by, acked_at, ack_note"
    " FROM alarm_active WHERE ?1 IS NULL OR data_id = ?1 ORDER BY data_id, raised_seq";
constexpr const char* kAck =
    "UPDATE alarm_active SET acked_by = ?, acked_at = ?, ack_note = ? WHERE data_id = ? AND alarm_id = ?";
constexpr const char* kEvents =
    "SELECT data_id, seq, at, kind, level, alarm_id, name, value, text, acked_by, note FROM alarm_event"
    " WHERE at >= ? ORDER BY at, data_id, seq";
// Keeps only the newest kKeptAcknowledgements acknowledgement events. The subquery finds the rowid
// of the first one past them, and that row and all older ones are deleted. If there are that many
// or fewer, the subquery yields NULL, the comparison is never true, and nothing is deleted.
constexpr const char* kDropOldAcknowledgements =
    "DELETE FROM alarm_event WHERE kind = 'acknowledged' AND rowid <= (SELECT rowid FROM alarm_event"
    " WHERE kind = 'acknowledged' ORDER BY rowid DESC LIMIT 1 OFFSET ?)";
// Deletes at most limit of the oldest events before the cutoff in one statement.
constexpr const char* kDeleteBefore =
    "DELETE FROM alarm_event WHERE rowid IN (SELECT rowid FROM alarm_event WHERE at < ? ORDER BY at LIMIT ?)";

}  // namespace

LoggedAlarm logged_alarm_of(const AlarmEvent& event)
{
    LoggedAlarm entry;
    entry.data_id = event.data_id;
    entry.kind = kind_name(event.kind);
    entry.level = event.level;
    entry.id = event.id;
    const auto& d = event.details;
    // A report keeps only its first detail, as the value. Other kinds carry name, value and text
    // in that order, and any missing detail becomes an empty string.
    if (event.kind == AlarmEvent::Kind::Report) {
        entry.value = d.empty() ? std::string() : d[0];
    } else {
        entry.name = d.size() > 0 ? d[0] : std::string();
        entry.value = d.size() > 1 ? d[1] : std::string();
        entry.text = d.size() > 2 ? d[2] : std::string();
    }
    return entry;
}

// The message names who acknowledged the alarm and when, in local time, and the stored row travels
// with the exception.
AlreadyAcknowledged::AlreadyAcknowledged(StoredActiveAlarm acked)
    : std::runtime_error("alarm " + acked.id + " of device " + std::to_string(acked.data_id) +
                         " is acknowledged already, by " + acked.acked_by.value_or("") + " at " +
                         local_time_text(acked.acked_at)),
      alarm(std::move(acked))
{
}

ActiveAlarm StoredActiveAlarm::as_table_entry() const
{
    return ActiveAlarm{id, level, {name, value, text}};
}

AlarmLog::AlarmLog(HistoryDb& db) : db_(db) {}

unsigned long AlarmLog::next_seq(unsigned data_id)
{
    // Bumping and reading are separate statements, and the row read back is the number just
    // written. The read statement is reset before any failure is reported.
    sqlite3_stmt* bump = db_.statement(kNextSeq);
    sqlite3_bind_int64(bump, 1, data_id);
    db_.step_done(bump);
    sqlite3_stmt* s = db_.statement(kLastSeq);
    sqlite3_bind_int64(s, 1, data_id);
    const int rc = sqlite3_step(s);
    const unsigned long seq = rc == SQLITE_ROW ? static_cast<unsigned long>(sqlite3_column_int64(s, 0)) : 0;
    sqlite3_reset(s);
    if (rc != SQLITE_ROW)
        db_.fail(rc);
    return seq;
}

void AlarmLog::log(const LoggedAlarm& e)
{
    sqlite3_stmt* s = db_.statement(kLog);
    sqlite3_bind_int64(s, 1, e.data_id);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(e.seq));
    sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(e.at));
    bind_text(s, 4, e.kind);
    sqlite3_bind_int(s, 5, e.level);
    bind_text(s, 6, e.id);
    bind_text(s, 7, e.name);
    bind_text(s, 8, e.value);
    bind_text(s, 9, e.text);
    // Only acknowledgements carry who acknowledged and the note.
    if (e.kind == "acknowledged") {
        bind_text(s, 10, e.acked_by);
        bind_text(s, 11, e.note);
    }
    db_.step_done(s);
}

void AlarmLog::record(AlarmEvent& event, std::time_t at)
{
    // The event is logged with its sequence number before alarm_active changes, and the number is
    // written back into event for the caller.
    LoggedAlarm entry = logged_alarm_of(event);
    entry.at = at;
    entry.seq = next_seq(event.data_id);
    log(entry);
    event.seq = entry.seq;
    if (event.kind == AlarmEvent::Kind::Raised) {
        // INSERT OR REPLACE lets a raise of an alarm already stored under the same key overwrite
        // that row. Columns not listed here, such as the acknowledgement, are not carried over
        // from a replaced row.
        sqlite3_stmt* s = db_.statement(kRaise);
        sqlite3_bind_int64(s, 1, event.data_id);
        bind_text(s, 2, entry.id);
        sqlite3_bind_int(s, 3, entry.level);
        sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(at));
        sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(entry.seq));
        bind_text(s, 6, entry.name);
        bind_text(s, 7, entry.value);
        bind_text(s, 8, entry.text);
        db_.step_done(s);
    } else if (event.kind == AlarmEvent::Kind::Cleared) {
        sqlite3_stmt* s = db_.statement(kClear);
        sqlite3_bind_int64(s, 1, event.data_id);
        bind_text(s, 2, entry.id);
        db_.step_done(s);
    }
}

std::vector<StoredActiveAlarm> AlarmLog::active(std::optional<unsigned> data_id)
{
    std::vector<StoredActiveAlarm> list;
    sqlite3_stmt* s = db_.statement(kActive);
    if (data_id)
        sqlite3_bind_int64(s, 1, *data_id);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        StoredActiveAlarm a;
        a.data_id = static_cast<unsigned>(sqlite3_column_int64(s, 0));
        a.id = column_text(s, 1);
        a.level = sqlite3_column_int(s, 2);
        a.raised_at = static_cast<std::time_t>(sqlite3_column_int64(s, 3));
        a.raised_seq = static_cast<unsigned long>(sqlite3_column_int64(s, 4));
        a.name = column_text(s, 5);
        a.value = column_text(s, 6);
        a.text = column_text(s, 7);
        // A NULL acked_by leaves the optional empty, which marks an unacknowledged alarm; acked_at
        // then reads as 0.
        if (sqlite3_column_type(s, 8) != SQLITE_NULL)
            a.acked_by = column_text(s, 8);
        a.acked_at = static_cast<std::time_t>(sqlite3_column_int64(s, 9));
        a.ack_note = column_text(s, 10);
        list.push_back(std::move(a));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        db_.fail(rc);
    return list;
}

std::vector<LoggedAlarm> AlarmLog::events(std::time_t since)
{
    std::vector<LoggedAlarm> list;
    sqlite3_stmt* s = db_.statement(kEvents);
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(since));
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        LoggedAlarm e;
        e.data_id = static_cast<unsigned>(sqlite3_column_int64(s, 0));
        e.seq = static_cast<unsigned long>(sqlite3_column_int64(s, 1));
        e.at = static_cast<std::time_t>(sqlite3_column_int64(s, 2));
        e.kind = column_text(s, 3);
        e.level = sqlite3_column_int(s, 4);
        e.id = column_text(s, 5);
        e.name = column_text(s, 6);
        e.value = column_text(s, 7);
        e.text = column_text(s, 8);
        e.acked_by = column_text(s, 9);
        e.note = column_text(s, 10);
        list.push_back(std::move(e));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        db_.fail(rc);
    return list;
}

StoredActiveAlarm AlarmLog::acknowledge(std::optional<unsigned> data_id, const std::string& id, const std::string& by,
                                        const std::string& note, std::time_t at)
{
    std::vector<StoredActiveAlarm> matching;
    // Alarms are matched by id across the devices that active returns. Without a device, one id
    // raised on two devices is ambiguous and is refused below.
    for (StoredActiveAlarm& a : active(data_id))
        if (a.id == id)
            matching.push_back(std::move(a));
    if (matching.empty())
        throw std::invalid_argument("no active alarm " + id +
                                    (data_id ? " on device " + std::to_string(*data_id) : std::string()));
    if (matching.size() > 1)
        throw std::invalid_argument("alarm " + id + " is active on several devices; name one with --device");
    StoredActiveAlarm& alarm = matching.front();
    // A second acknowledgement is refused with an exception that carries the stored row.
    if (alarm.acked_by)
        throw AlreadyAcknowledged(alarm);
    sqlite3_stmt* s = db_.statement(kAck);
    bind_text(s, 1, by);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(at));
    bind_text(s, 3, note);
    sqlite3_bind_int64(s, 4, alarm.data_id);
    bind_text(s, 5, alarm.id);
    db_.step_done(s);
    // The acknowledgement is also logged as an event with its own sequence number, after the
    // active row is updated. Old acknowledgements beyond the kept count are then dropped.
    LoggedAlarm entry;
    entry.data_id = alarm.data_id;
    entry.seq = next_seq(alarm.data_id);
    entry.at = at;
    entry.kind = "acknowledged";
    entry.level = alarm.level;
    entry.id = alarm.id;
    entry.name = alarm.name;
    entry.acked_by = by;
    entry.note = note;
    log(entry);
    sqlite3_stmt* drop = db_.statement(kDropOldAcknowledgements);
    sqlite3_bind_int(drop, 1, kKeptAcknowledgements);
    db_.step_done(drop);
    // The returned copy is updated in memory rather than read again from the database.
    alarm.acked_by = by;
    alarm.acked_at = at;
    alarm.ack_note = note;
    return alarm;
}

int AlarmLog::delete_before(std::time_t cutoff, int limit)
{
    return db_.delete_batch(kDeleteBefore, cutoff, limit);
}

}  // namespace xk83t_host
