/*
 * Keeps MQTT messages waiting for the broker in an SQLite table, along with a per-device counter
 * for alarm event sequence numbers. MqttOutbox holds running totals of rows and stored bytes, read
 * once at open and then adjusted in memory by commits, removals and trims. OutboxCycle batches
 * adds and sequence steps in one transaction, either its own, opened on first use, or one the
 * caller already holds, and it moves its totals into the outbox on commit. A sender pages through
 * rows in id order with after and deletes delivered ones with remove; trim bounds the table by age
 * and then by size, documents before alarm events.
 */
#include "mqtt_outbox.h"

#include "history/compressed_blob.h"

#include <sqlite3.h>

#include <algorithm>

namespace xk83t_host {

namespace {

// AUTOINCREMENT stops ids from being reused after the newest rows are deleted, so a reader paging
// by id never meets an older id again; the (kind, id) index serves the oldest-of-kind query and
// the at index serves the age trim.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS mqtt_outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL,"
    " kind INTEGER NOT NULL, topic TEXT NOT NULL, payload BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS mqtt_outbox_kind ON mqtt_outbox (kind, id);"
    "CREATE INDEX IF NOT EXISTS mqtt_outbox_at ON mqtt_outbox (at);"
    "CREATE TABLE IF NOT EXISTS mqtt_sequence (data_id INTEGER PRIMARY KEY, last_seq INTEGER NOT NULL);";
constexpr const char* kOutboxCache = "PRAGMA cache_size=-256";  // KiB
// A row's size as stored, in bytes: a payload kept as it is is stored as
// text, whose length() counts characters.
#define XK83T_OUTBOX_ROW_BYTES "length(CAST(topic AS BLOB)) + length(CAST(payload AS BLOB))"
// coalesce makes an empty table report 0 rather than NULL; kOldestAt likewise gives 0 when no row
// is left.
constexpr const char* kBytes = "SELECT coalesce(sum(" XK83T_OUTBOX_ROW_BYTES "), 0) FROM mqtt_outbox";
constexpr const char* kCount = "SELECT count(*) FROM mqtt_outbox";
constexpr const char* kOldestAt = "SELECT coalesce(min(at), 0) FROM mqtt_outbox";
constexpr const char* kAdd = "INSERT INTO mqtt_outbox (at, kind, topic, payload) VALUES (?, ?, ?, ?)";
constexpr const char* kAfter =
    "SELECT id, at, kind, topic, payload FROM mqtt_outbox WHERE id > ? ORDER BY id LIMIT ?";
// RETURNING gives the size of the row actually deleted; an id already gone returns no row and
// counts nothing.
constexpr const char* kRemove = "DELETE FROM mqtt_outbox WHERE id = ? RETURNING " XK83T_OUTBOX_ROW_BYTES;
constexpr const char* kOlderThan =
    "DELETE FROM mqtt_outbox WHERE at < ? RETURNING kind, " XK83T_OUTBOX_ROW_BYTES;
// At most 256 rows per query; drop_oldest queries again until enough is freed.
constexpr const char* kOldestOfKind =
    "SELECT id, " XK83T_OUTBOX_ROW_BYTES " FROM mqtt_outbox WHERE kind = ? ORDER BY id LIMIT 256";
#undef XK83T_OUTBOX_ROW_BYTES
// Upsert per data id: the first call gives 1 and each later call gives the stored value plus one,
// so the sequence 1, 2, 3 continues across opens of the same file.
constexpr const char* kNextSeq =
    "INSERT INTO mqtt_sequence (data_id, last_seq) VALUES (?, 1)"
    " ON CONFLICT (data_id) DO UPDATE SET last_seq = last_seq + 1 RETURNING last_seq";

std::string text_column(sqlite3_stmt* s, int column)
{
    // sqlite3_column_blob yields a null pointer for NULL or zero-length values, and both become an
    // empty string.
    const void* bytes = sqlite3_column_blob(s, column);
    const int length = sqlite3_column_bytes(s, column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length)) : std::string();
}

std::int64_t single_number(HistoryDb& db, const char* sql)
{
    sqlite3_stmt* s = db.statement(sql);
    const int rc = sqlite3_step(s);
    // Reset before failing so the statement can be stepped again later.
    if (rc != SQLITE_ROW) {
        sqlite3_reset(s);
        db.fail(rc);
    }
    const std::int64_t value = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return value;
}

}  // namespace

MqttOutbox::MqttOutbox(const std::string& path) : db_(path)
{
    // Rows are added at the end and read and removed near it: a small page
    // cache serves that as well as SQLite's default of 2 MB.
    db_.exec(kOutboxCache);
    db_.exec(kCreate);
    // Totals are read once here and then kept in memory by the adds, removals and trims below.
    bytes_ = single_number(db_, kBytes);
    count_ = static_cast<long>(single_number(db_, kCount));
}

OutboxCycle::OutboxCycle(MqttOutbox& outbox) : outbox_(outbox), db_(outbox.db_), own_transaction_(true) {}

// in_transaction means the caller already holds one on db, so the cycle joins it and never opens
// its own.
OutboxCycle::OutboxCycle(MqttOutbox& outbox, HistoryDb& db, bool in_transaction)
    : outbox_(outbox), db_(db), own_transaction_(!in_transaction)
{
}

void OutboxCycle::add(const OutboxEntry& m)
{
    HistoryDb& db = db_;
    // Opened on the first add, so a cycle that adds nothing writes nothing.
    if (own_transaction_ && !transaction_)
        transaction_.emplace(db);
    sqlite3_stmt* s = db.statement(kAdd);
    sqlite3_bind_int64(s, 1, m.at);
    sqlite3_bind_int(s, 2, static_cast<int>(m.kind));
    // SQLITE_STATIC holds because the step below runs while m is still alive.
    sqlite3_bind_text(s, 3, m.topic.data(), static_cast<int>(m.topic.size()), SQLITE_STATIC);
    std::size_t stored = m.payload.size();
    if (m.stored_as == OutboxPayload::Deflated) {
        const auto deflated =
            deflate_bytes(reinterpret_cast<const unsigned char*>(m.payload.data()), m.payload.size(), Deflate::Usual);
        sqlite3_bind_blob(s, 4, deflated.data(), static_cast<int>(deflated.size()), SQLITE_TRANSIENT);
        stored = deflated.size();
    } else {
        // Text, not a blob: a row's storage class says which form it is in
        // (the column's BLOB affinity keeps each as it was given).
        sqlite3_bind_text(s, 4, m.payload.data(), static_cast<int>(m.payload.size()), SQLITE_STATIC);
    }
    db.step_done(s);
    // Counts what the row stores: a 20-byte topic with a 1000-byte payload deflated to 300 adds
    // 320, matching the byte expression in the queries.
    added_ += static_cast<std::int64_t>(m.topic.size() + stored);
    ++added_messages_;
}

void OutboxCycle::commit()
{
    if (transaction_) {
        transaction_->commit();
        transaction_.reset();
    }
    // Totals move only here, after the cycle's own transaction has committed.
    outbox_.bytes_ += added_;
    outbox_.count_ += added_messages_;
    added_ = 0;
    added_messages_ = 0;
}

std::vector<OutboxMessage> MqttOutbox::after(std::int64_t after, int limit)
{
    std::vector<OutboxMessage> messages;
    sqlite3_stmt* s = db_.statement(kAfter);
    sqlite3_bind_int64(s, 1, after);
    sqlite3_bind_int(s, 2, limit);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        OutboxMessage m;
        m.id = sqlite3_column_int64(s, 0);
        m.at = static_cast<std::time_t>(sqlite3_column_int64(s, 1));
        m.kind = static_cast<OutboxMessage::Kind>(sqlite3_column_int(s, 2));
        m.topic = text_column(s, 3);
        // The row's storage class decides the form; text rows are copied as they are.
        if (sqlite3_column_type(s, 4) == SQLITE_TEXT) {
            m.payload = text_column(s, 4);
        } else {
            // Deflated: a message that waited, or any row an earlier
            // version of the host stored.
            const auto* stored = static_cast<const unsigned char*>(sqlite3_column_blob(s, 4));
            const auto payload = inflate_bytes(stored, static_cast<std::size_t>(sqlite3_column_bytes(s, 4)));
            m.payload.assign(payload.begin(), payload.end());
        }
        messages.push_back(std::move(m));
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE)
        db_.fail(rc);
    return messages;
}

void MqttOutbox::remove(const std::vector<std::int64_t>& ids)
{
    if (ids.empty())
        return;
    // One transaction covers all ids, and the in-memory totals change only after it commits.
    HistoryTransaction transaction(db_);
    std::int64_t removed = 0;
    long removed_messages = 0;
    for (const std::int64_t id : ids) {
        sqlite3_stmt* s = db_.statement(kRemove);
        sqlite3_bind_int64(s, 1, id);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            removed += sqlite3_column_int64(s, 0);
            ++removed_messages;
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            db_.fail(rc);
    }
    transaction.commit();
    bytes_ -= removed;
    count_ -= removed_messages;
}

long MqttOutbox::drop_oldest(OutboxMessage::Kind kind, std::int64_t bytes_over)
{
    long dropped = 0;
    while (bytes_over > 0) {
        std::vector<std::int64_t> ids;
        sqlite3_stmt* s = db_.statement(kOldestOfKind);
        sqlite3_bind_int(s, 1, static_cast<int>(kind));
        std::int64_t freed = 0;
        // Takes the oldest rows until they cover the excess: with 1000 bytes over and 400-byte
        // rows, three rows free 1200 and the pass ends.
        while (freed < bytes_over && sqlite3_step(s) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(s, 0));
            freed += sqlite3_column_int64(s, 1);
        }
        sqlite3_reset(s);
        // No row of this kind is left, so whatever excess remains stays.
        if (ids.empty())
            break;
        remove(ids);
        dropped += static_cast<long>(ids.size());
        bytes_over -= freed;
    }
    return dropped;
}

OutboxDrops MqttOutbox::trim(const OutboxBounds& bounds, std::time_t now)
{
    OutboxDrops drops;
    std::int64_t aged_bytes = 0;
    // Ages out rows at most every tenth of max_age, between 1 and 60 seconds: 168 hours is 604800
    // s, a tenth is 60480, clamped to 60.
    const std::time_t look_every = std::clamp<std::time_t>(bounds.max_age / 10, 1, 60);
    // Also runs on the first trim, and when the clock has gone back before the last pass.
    if (!aged_at_ || now < *aged_at_ || now - *aged_at_ >= look_every) {
        HistoryTransaction transaction(db_);
        sqlite3_stmt* s = db_.statement(kOlderThan);
        sqlite3_bind_int64(s, 1, now - bounds.max_age);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            // Every kind other than a document counts as an event.
            if (sqlite3_column_int(s, 0) == static_cast<int>(OutboxMessage::Kind::Document))
                ++drops.documents;
            else
                ++drops.events;
            aged_bytes += sqlite3_column_int64(s, 1);
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            db_.fail(rc);
        transaction.commit();
        aged_at_ = now;
    }
    // Only once committed: a failed trim left the rows where they were.
    bytes_ -= aged_bytes;
    count_ -= drops.documents + drops.events;
    // Over the size bound, documents go first, and alarm events go only if that was not enough.
    if (bytes_ > bounds.max_bytes)
        drops.documents += drop_oldest(OutboxMessage::Kind::Document, bytes_ - bounds.max_bytes);
    if (bytes_ > bounds.max_bytes)
        drops.events += drop_oldest(OutboxMessage::Kind::AlarmEvent, bytes_ - bounds.max_bytes);
    return drops;
}

unsigned long OutboxCycle::next_event_seq(unsigned data_id)
{
    // Joins the cycle's transaction, so the sequence step commits together with the rows added in
    // the same cycle.
    if (own_transaction_ && !transaction_)
        transaction_.emplace(db_);
    sqlite3_stmt* s = db_.statement(kNextSeq);
    sqlite3_bind_int64(s, 1, data_id);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
        sqlite3_reset(s);
        db_.fail(rc);
    }
    const auto seq = static_cast<unsigned long>(sqlite3_column_int64(s, 0));
    sqlite3_reset(s);
    return seq;
}

std::time_t MqttOutbox::oldest_at()
{
    return static_cast<std::time_t>(single_number(db_, kOldestAt));
}

OutboxFigures MqttOutbox::figures()
{
    // Count and bytes come from memory; the oldest time is queried on each call.
    return {count_, bytes_, oldest_at()};
}

unsigned long MqttOutbox::next_event_seq(unsigned data_id)
{
    // A one-off cycle committed at once, for a number needed outside a batch.
    OutboxCycle cycle(*this);
    const unsigned long seq = cycle.next_event_seq(data_id);
    cycle.commit();
    return seq;
}

}  // namespace xk83t_host
