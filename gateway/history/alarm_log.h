#pragma once

// The alarm table as the history file keeps it: every raise, clear, report
// and acknowledgement with its device's own event number, and the alarms
// active now with who acknowledged them. Event numbers run per device and
// survive restarts.

#include "alarm_table/alarm_table.h"
#include "history/history_db.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xk83t_host {

struct LoggedAlarm {
    unsigned data_id = 0;
    unsigned long seq = 0;
    std::time_t at = 0;
    std::string kind;  // raised, cleared, report, acknowledged
    int level = 0;
    std::string id;
    std::string name;
    std::string value;
    std::string text;
    std::string acked_by;  // acknowledged: who, with a note
    std::string note;
};

struct StoredActiveAlarm {
    unsigned data_id = 0;
    std::string id;
    int level = 0;
    std::time_t raised_at = 0;
    unsigned long raised_seq = 0;
    std::string name;
    std::string value;
    std::string text;
    std::optional<std::string> acked_by;
    std::time_t acked_at = 0;
    std::string ack_note;

    ActiveAlarm as_table_entry() const;
};

// What a device said about an alarm: name, value, text for a raise or a
// clear; the value alone for a report.
LoggedAlarm logged_alarm_of(const AlarmEvent& event);

// Thrown by AlarmLog::acknowledge for an alarm acknowledged already: the
// first acknowledgement stands, and this says whose it is.
struct AlreadyAcknowledged : std::runtime_error {
    explicit AlreadyAcknowledged(StoredActiveAlarm acked);
    StoredActiveAlarm alarm;
};

class AlarmLog {
public:
    explicit AlarmLog(HistoryDb& db);

    // Logs the event and follows it in the active alarms; sets its seq.
    void record(AlarmEvent& event, std::time_t at);
    // A device's active alarms, or every device's.
    std::vector<StoredActiveAlarm> active(std::optional<unsigned> data_id = std::nullopt);
    // Events oldest first, at or after since.
    std::vector<LoggedAlarm> events(std::time_t since);
    // Acknowledges the active alarm id (of data_id when given); throws
    // std::invalid_argument when there is none or more than one device has
    // it, AlreadyAcknowledged when it is acknowledged already (once per
    // raise). The log keeps the newest kKeptAcknowledgements of them.
    StoredActiveAlarm acknowledge(std::optional<unsigned> data_id, const std::string& id, const std::string& by,
                                  const std::string& note, std::time_t at);
    int delete_before(std::time_t cutoff, int limit);

    // Acknowledgements the log keeps at most, whoever sends them; older
    // ones go first. Raises, clears and reports are bounded by retention.
    static constexpr int kKeptAcknowledgements = 10000;

private:
    unsigned long next_seq(unsigned data_id);
    void log(const LoggedAlarm& entry);

    HistoryDb& db_;
};

}  // namespace xk83t_host
