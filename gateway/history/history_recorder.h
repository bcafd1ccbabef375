#pragma once

// The host's history while it polls: what a cycle produces (saved records,
// display documents, alarm events) is kept until the cycle ends and then
// written in one transaction; a minute's statistics and energy readings are
// written when the minute is over. A file that cannot be written is put
// aside: polling goes on without it, a warning an hour says so, and it is
// tried again every minute. So is a file deleted, replaced or damaged while
// the host runs, which SQLite would go on writing into unseen: after every
// commit the recorder checks that the path still leads to the file it
// opened, and a cycle counts as saved only then. The recorder holds the
// file's HistoryLock for its life: one gateway per history file.

#include "alarm_table/alarm_table.h"
#include "history/history_file.h"
#include "history/history_lock.h"
#include "history/record_sink.h"
#include "history/retention.h"

#include <json/value.h>

#include <chrono>
#include <functional>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace xk83t_host {

constexpr std::time_t kHistoryRetryEvery = 60;
constexpr std::time_t kHistoryWarnEvery = 3600;

class HistoryRecorder : public RecordSink {
public:
    // Notes go to log, failures of the file to warnings (log when not
    // given), one line each. Throws HistoryInUse when another process
    // writes the file; any other failure puts the file aside.
    HistoryRecorder(const std::string& path, const RetentionSettings& retention, std::ostream& log,
                    std::time_t now, std::ostream* warnings = nullptr);
    // Writes the minutes still open.
    ~HistoryRecorder() override;
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    void append(unsigned data_id, const unsigned char* record, std::size_t length, std::time_t saved_at) override;
    void add_document(unsigned data_id, const Json::Value& document, std::time_t at);
    // The same from a document's numeric members, read elsewhere.
    void add_readings(unsigned data_id, const Readings& readings, std::time_t at);
    // What else belongs to the cycle's transaction: called with the file's
    // connection inside the transaction, and with null when the file is not
    // written (put aside, or its transaction failed: then after the
    // rollback). A file found lost after its commit takes what went into it
    // along: then it is called a second time, with null.
    using InTransaction = std::function<void(HistoryDb*)>;
    // Writes the cycle; numbers the events (their seq) when it is written.
    // Then one retention batch, when one is due.
    void commit_cycle(std::vector<AlarmEvent>& events, std::time_t now, const InTransaction& inside = {});

    // Records of this device the file holds from this run: written and
    // committed, not merely handed over.
    unsigned long records_written(unsigned data_id) const;
    // Failures of the file seen in this run: a write that failed, the file
    // deleted, replaced or damaged, or one that could not be opened.
    unsigned long failures() const { return failures_; }
    // Cycles whose records or alarm events did not reach the file.
    unsigned long unsaved_cycles() const { return unsaved_cycles_; }
    // The latest failure, worded for the user; empty without one.
    const std::string& last_failure() const { return last_failure_; }

    // Null while the file is put aside.
    HistoryFile* file() { return file_.get(); }
    std::chrono::microseconds longest_retention_step() const { return retention_.longest_step(); }

private:
    struct StagedRecord {
        unsigned data_id;
        std::vector<unsigned char> record;
        std::time_t saved_at;
    };

    // A minute opened this cycle, its first readings kept until the
    // cycle's commit has written the minute it closed.
    struct WaitingMinute {
        unsigned data_id;
        std::time_t minute_start;
        std::time_t at;
        Readings readings;
    };

    void write_cycle(std::vector<AlarmEvent>& events, std::time_t now, const InTransaction& inside);
    void open_waiting_minute(const WaitingMinute& waiting);
    void open_waiting_minute(unsigned data_id);
    void open_waiting_minutes();
    bool try_open(std::time_t now, bool starting = false);
    void put_aside(const std::exception& e, std::time_t now);
    void note_unsaved(const std::vector<AlarmEvent>& events);
    void write_minutes(const std::vector<std::pair<unsigned, MinuteAccumulator>>& minutes);

    std::string path_;
    std::ostream& log_;
    std::ostream& warnings_;
    Retention retention_;
    std::unique_ptr<HistoryLock> lock_;  // taken before the file is first opened
    std::unique_ptr<HistoryFile> file_;
    std::vector<StagedRecord> records_;
    std::map<unsigned, unsigned long> written_;
    std::map<unsigned, MinuteAccumulator> open_minutes_;
    std::vector<std::pair<unsigned, MinuteAccumulator>> closed_minutes_;
    std::vector<WaitingMinute> waiting_minutes_;
    std::time_t next_try_ = 0;
    std::time_t next_warning_ = 0;
    bool warned_ = false;
    unsigned long failures_ = 0;
    unsigned long unsaved_cycles_ = 0;
    std::string last_failure_;
};

}  // namespace xk83t_host
