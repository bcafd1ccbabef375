/*
 * Stages each polling cycle's records, closed minutes and alarm events in memory, and commit_cycle
 * writes them in one transaction and then runs a retention batch when one is due. Readings are
 * gathered per device in open_minutes_. When a device's minute changes, the old minute moves to
 * closed_minutes_ and the new readings wait in waiting_minutes_ until the commit has written the
 * closed one. Any failure, whether at open, at write or in the lost-file check, goes through
 * put_aside, which drops the connection and the staged data and sets when try_open runs again. The
 * lock, once taken, is kept across these reopenings.
 */
#include "history_recorder.h"

#include <algorithm>

namespace xk83t_host {

HistoryRecorder::HistoryRecorder(const std::string& path, const RetentionSettings& retention, std::ostream& log,
                                 std::time_t now, std::ostream* warnings)
    : path_(path), log_(log), warnings_(warnings ? *warnings : log), retention_(retention)
{
    // starting is true, so a HistoryInUse escapes the constructor; any other failure only puts the
    // file aside and leaves file_ null.
    try_open(now, true);
}

HistoryRecorder::~HistoryRecorder()
{
    // With the file put aside, neither open nor closed minutes can be written.
    if (!file_)
        return;
    try {
        // Waiting readings join their minutes first, then every open minute is closed, so the
        // write also takes closed minutes that no commit has written yet.
        open_waiting_minutes();
        for (auto& [device, minute] : open_minutes_)
            closed_minutes_.emplace_back(device, std::move(minute));
        HistoryTransaction transaction(file_->db);
        write_minutes(closed_minutes_);
        transaction.commit();
        const std::string lost = file_->db.lost_reason();
        if (!lost.empty())
            throw HistoryError("history " + path_ + ": " + lost);
    } catch (const std::exception& e) {
        warnings_ << "history: the last minute's statistics were not written: " << e.what() << std::endl;
    }
}

bool HistoryRecorder::try_open(std::time_t now, bool starting)
{
    try {
        // The lock is taken once and kept, so a reopening after put_aside only opens the file. A
        // lock refused after start leaves lock_ null, and the next try asks for it again.
        if (!lock_)
            lock_ = std::make_unique<HistoryLock>(path_);
        file_ = std::make_unique<HistoryFile>(path_);
        // warned_ stays set from put_aside until a reopen succeeds, so the recovery is logged
        // once.
        if (warned_)
            log_ << "history: " << path_ << " is written again" << std::endl;
        warned_ = false;
        return true;
    } catch (const HistoryInUse& e) {
        // Two gateways would mix their records: the second does not start.
        if (starting)
            throw;
        put_aside(e, now);
        return false;
    } catch (const std::exception& e) {
        put_aside(e, now);
        return false;
    }
}

void HistoryRecorder::put_aside(const std::exception& e, std::time_t now)
{
    // Records and closed minutes staged for this file are dropped; open and waiting minutes are
    // kept and go on filling.
    file_.reset();
    records_.clear();
    closed_minutes_.clear();
    // Example: a failure at now = 1000 sets next_try_ = 1060. The first failure after a success
    // warns at once, and later ones warn at most once per kHistoryWarnEvery.
    next_try_ = now + kHistoryRetryEvery;
    ++failures_;
    last_failure_ = e.what();
    if (!warned_ || now >= next_warning_) {
        warnings_ << e.what() << "; polling goes on without history" << std::endl;
        warned_ = true;
        next_warning_ = now + kHistoryWarnEvery;
    }
}

void HistoryRecorder::append(unsigned data_id, const unsigned char* record, std::size_t length, std::time_t saved_at)
{
    records_.push_back({data_id, std::vector<unsigned char>(record, record + length), saved_at});
}

unsigned long HistoryRecorder::records_written(unsigned data_id) const
{
    const auto it = written_.find(data_id);
    return it == written_.end() ? 0 : it->second;
}

void HistoryRecorder::add_document(unsigned data_id, const Json::Value& document, std::time_t at)
{
    add_readings(data_id, numeric_members(document), at);
}

void HistoryRecorder::add_readings(unsigned data_id, const Readings& readings, std::time_t at)
{
    // Example: at = 125 gives minute_start = 120.
    const std::time_t minute_start = at - at % kSecondsPerMinute;
    open_waiting_minute(data_id);  // a second document before the commit
    auto open = open_minutes_.find(data_id);
    if (open != open_minutes_.end() && open->second.minute_start != minute_start) {
        closed_minutes_.emplace_back(data_id, std::move(open->second));
        open_minutes_.erase(open);
        // The closed minute is written with the cycle; until then the new
        // minute's first readings wait as plain numbers, not as a second
        // table of statistics beside the closed one, which for every device
        // at once was the host's largest peak of memory.
        waiting_minutes_.push_back({data_id, minute_start, at, readings});
        return;
    }
    // A device's first readings get a fresh accumulator for this minute.
    if (open == open_minutes_.end())
        open = open_minutes_.emplace(data_id, MinuteAccumulator{minute_start, {}, {}}).first;
    open->second.add_readings(readings, at);
}

void HistoryRecorder::write_minutes(const std::vector<std::pair<unsigned, MinuteAccumulator>>& minutes)
{
    for (const auto& [device, minute] : minutes) {
        file_->minutes.write(device, minute);
        file_->energy.add_minute(device, minute);
    }
}

void HistoryRecorder::open_waiting_minute(const WaitingMinute& waiting)
{
    // A device has at most one waiting minute, and its open minute was erased when that minute was
    // queued, so operator[] makes a fresh accumulator here.
    MinuteAccumulator& minute = open_minutes_[waiting.data_id];
    minute.minute_start = waiting.minute_start;
    minute.add_readings(waiting.readings, waiting.at);
}

void HistoryRecorder::open_waiting_minute(unsigned data_id)
{
    const auto it = std::find_if(waiting_minutes_.begin(), waiting_minutes_.end(),
                                 [&](const WaitingMinute& w) { return w.data_id == data_id; });
    if (it == waiting_minutes_.end())
        return;
    open_waiting_minute(*it);
    waiting_minutes_.erase(it);
}

void HistoryRecorder::open_waiting_minutes()
{
    for (const WaitingMinute& waiting : waiting_minutes_)
        open_waiting_minute(waiting);
    waiting_minutes_.clear();
}

void HistoryRecorder::commit_cycle(std::vector<AlarmEvent>& events, std::time_t now, const InTransaction& inside)
{
    // The waiting readings are opened only after the write, so at the commit a device holds either
    // its closed minute or the new minute's statistics, not both.
    write_cycle(events, now, inside);
    open_waiting_minutes();
}

void HistoryRecorder::note_unsaved(const std::vector<AlarmEvent>& events)
{
    // A cycle with neither records nor events is not counted as unsaved.
    if (!records_.empty() || !events.empty())
        ++unsaved_cycles_;
}

void HistoryRecorder::write_cycle(std::vector<AlarmEvent>& events, std::time_t now, const InTransaction& inside)
{
    // Before next_try_ no open is tried. A try_open that fails has already put the file aside
    // again.
    if (!file_ && (now < next_try_ || !try_open(now))) {
        note_unsaved(events);
        records_.clear();
        closed_minutes_.clear();
        if (inside)
            inside(nullptr);
        return;
    }
    try {
        // The transaction rolls back in its destructor when anything below throws before the
        // commit.
        HistoryTransaction transaction(file_->db);
        for (const StagedRecord& r : records_)
            file_->records.append(r.data_id, r.record.data(), r.record.size(), r.saved_at);
        write_minutes(closed_minutes_);
        for (AlarmEvent& event : events)
            file_->alarms.record(event, now);
        if (inside)
            inside(&file_->db);
        transaction.commit();
        // Committed into the file opened, which is not necessarily the one
        // the path leads to now.
        const std::string lost = file_->db.lost_reason();
        if (!lost.empty())
            throw HistoryError("history " + path_ + ": " + lost);
    } catch (const std::exception& e) {
        // The events' numbers belonged to the write that was rolled back or lost, so they are
        // cleared to 0.
        for (AlarmEvent& event : events)
            event.seq = 0;
        note_unsaved(events);
        put_aside(e, now);
        // What went into a lost file is lost with it: the rest of the cycle
        // goes where it can.
        if (inside)
            inside(nullptr);
        return;
    }
    // Counted only after the commit and the lost check, so records_written reports only records
    // the file holds.
    for (const StagedRecord& r : records_)
        ++written_[r.data_id];
    records_.clear();
    closed_minutes_.clear();
    try {
        // A failed retention batch puts the file aside without counting the cycle as unsaved,
        // since the cycle is already committed.
        if (retention_.due(now))
            retention_.step(*file_, now);
    } catch (const std::exception& e) {
        put_aside(e, now);
    }
}

}  // namespace xk83t_host
