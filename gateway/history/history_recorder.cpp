#include "history_recorder.h"

#include <algorithm>

namespace xk83t_host {

HistoryRecorder::HistoryRecorder(const std::string& path, const RetentionSettings& retention, std::ostream& log,
                                 std::time_t now)
    : path_(path), log_(log), retention_(retention)
{
    try_open(now);
}

HistoryRecorder::~HistoryRecorder()
{
    if (!file_)
        return;
    try {
        open_waiting_minutes();
        for (auto& [device, minute] : open_minutes_)
            closed_minutes_.emplace_back(device, std::move(minute));
        HistoryTransaction transaction(file_->db);
        write_minutes(closed_minutes_);
        transaction.commit();
    } catch (const std::exception& e) {
        log_ << "history: the last minute's statistics were not written: " << e.what() << std::endl;
    }
}

bool HistoryRecorder::try_open(std::time_t now)
{
    try {
        file_ = std::make_unique<HistoryFile>(path_);
        if (warned_)
            log_ << "history: " << path_ << " is written again" << std::endl;
        warned_ = false;
        return true;
    } catch (const std::exception& e) {
        put_aside(e, now);
        return false;
    }
}

void HistoryRecorder::put_aside(const std::exception& e, std::time_t now)
{
    file_.reset();
    records_.clear();
    closed_minutes_.clear();
    next_try_ = now + kHistoryRetryEvery;
    if (!warned_ || now >= next_warning_) {
        log_ << e.what() << "; polling goes on without history" << std::endl;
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
        waiting_minutes_.push_back({data_id, minute_start, at, numeric_members(document)});
        return;
    }
    if (open == open_minutes_.end())
        open = open_minutes_.emplace(data_id, MinuteAccumulator{minute_start, {}, {}}).first;
    open->second.add_document(document, at);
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

void HistoryRecorder::commit_cycle(std::vector<AlarmEvent>& events, std::time_t now)
{
    write_cycle(events, now);
    open_waiting_minutes();
}

void HistoryRecorder::write_cycle(std::vector<AlarmEvent>& events, std::time_t now)
{
    if (!file_ && (now < next_try_ || !try_open(now))) {
        ++cycles_not_written_;
        records_.clear();
        closed_minutes_.clear();
        return;
    }
    try {
        HistoryTransaction transaction(file_->db);
        for (const StagedRecord& r : records_)
            file_->records.append(r.data_id, r.record.data(), r.record.size(), r.saved_at);
        write_minutes(closed_minutes_);
        for (AlarmEvent& event : events)
            file_->alarms.record(event, now);
        transaction.commit();
        for (const StagedRecord& r : records_)
            ++written_[r.data_id];
        records_.clear();
        closed_minutes_.clear();
        if (retention_.due(now))
            retention_.step(*file_, now);
    } catch (const std::exception& e) {
        for (AlarmEvent& event : events)
            event.seq = 0;
        ++cycles_not_written_;
        put_aside(e, now);
    }
}

}  // namespace xk83t_host
