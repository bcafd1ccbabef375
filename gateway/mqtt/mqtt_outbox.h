#pragma once

// What the host has to publish and the broker has not yet acknowledged:
// display documents and alarm events, in the order they happened, with the
// topic and payload they go out with. A table in the history file (or a
// file of its own), so that an outage or a restart loses nothing; bounded by
// size and age, giving up the oldest documents first and alarm events last.

#include "history/history_db.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xk83t_host {

struct OutboxMessage {
    enum class Kind { Document = 0, AlarmEvent = 1 };
    std::int64_t id = 0;  // the order they go out in
    std::time_t at = 0;
    Kind kind = Kind::Document;
    std::string topic;
    std::string payload;
};

// How a payload is kept in the outbox. A message the broker takes at once
// is removed within a second of being stored: deflating it would be work
// thrown away, so it is kept as it is. One that waits (the broker away or
// behind) may wait for hours, beside many others: deflated, a display
// document takes about a seventh of the room.
enum class OutboxPayload { AsItIs, Deflated };

// A message for OutboxCycle::add: the payload is read, not kept, so that a
// cycle's documents are stored without copies.
struct OutboxEntry {
    std::time_t at = 0;
    OutboxMessage::Kind kind = OutboxMessage::Kind::Document;
    std::string topic;
    std::string_view payload;
    OutboxPayload stored_as = OutboxPayload::AsItIs;
};

struct OutboxBounds {
    std::int64_t max_bytes = 0;  // topics and payloads, as stored
    std::time_t max_age = 0;
};

// How full the outbox is, for the metrics.
struct OutboxFigures {
    long messages = 0;
    std::int64_t bytes = 0;
    std::time_t oldest_at = 0;  // the oldest message's time; 0 when empty
};

struct OutboxDrops {
    long documents = 0;
    long events = 0;
    bool any() const { return documents + events > 0; }
};

class MqttOutbox;

// One cycle's messages, stored as they are added, so that no more than one
// payload is held at a time, and kept only once committed: a cycle left
// uncommitted leaves nothing behind. Throws HistoryError.
class OutboxCycle {
public:
    // In a transaction of its own, on the outbox's connection.
    explicit OutboxCycle(MqttOutbox& outbox);
    // Through another connection to the outbox's file (one thread's own).
    // With in_transaction, inside the transaction that connection has open
    // (the history's, which writes the same cycle): the messages are kept
    // when that transaction commits.
    OutboxCycle(MqttOutbox& outbox, HistoryDb& db, bool in_transaction);
    void add(const OutboxEntry& message);
    void commit();
    // Alarm event numbers for a host without a history, which keeps its
    // own: counted in the same transaction as the messages.
    unsigned long next_event_seq(unsigned data_id);

private:
    MqttOutbox& outbox_;
    HistoryDb& db_;
    bool own_transaction_;
    std::optional<HistoryTransaction> transaction_;  // begun by the first message
    std::int64_t added_ = 0;
    long added_messages_ = 0;
};

class MqttOutbox {
public:
    // Throws HistoryError.
    explicit MqttOutbox(const std::string& path);

    // Up to limit messages after the one with id after, oldest first.
    std::vector<OutboxMessage> after(std::int64_t after, int limit);
    void remove(const std::vector<std::int64_t>& ids);
    // Drops what is older than the bounds' age, then the oldest documents
    // and after them the oldest events until the size fits. The age is
    // looked at once in a tenth of the bound (a minute at most), not at
    // every call: that look is a write transaction, and the publishing
    // thread trims after every cycle that stored a message.
    OutboxDrops trim(const OutboxBounds& bounds, std::time_t now);

    // Alarm event numbers for a host without a history, which keeps its own.
    unsigned long next_event_seq(unsigned data_id);

    std::int64_t bytes() const { return bytes_.load(); }
    long count() const { return count_.load(); }
    // The oldest message's time, 0 when there is none. On the outbox's
    // connection: the publishing thread only.
    std::time_t oldest_at();
    // The publishing thread only, as oldest_at.
    OutboxFigures figures();
    const std::string& path() const { return db_.path(); }

private:
    friend class OutboxCycle;
    long drop_oldest(OutboxMessage::Kind kind, std::int64_t bytes_over);

    HistoryDb db_;
    // Kept beside the table as it changes, since counting the rows of a
    // long outage's outbox at every cycle would cost a scan of them.
    // Written from the cycle writer's thread (OutboxCycle) and the
    // publishing thread (remove, trim); read from any.
    std::atomic<std::int64_t> bytes_{0};
    std::atomic<long> count_{0};
    // When trim last dropped what was too old; the publishing thread's.
    std::optional<std::time_t> aged_at_;
};

}  // namespace xk83t_host
