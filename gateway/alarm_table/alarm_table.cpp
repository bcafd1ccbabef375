/*
 * Keeps three maps under one mutex: the raised alarms keyed by device and id, each device's analog
 * limits, and each device's queue of events. check_bool, check_analog and report take the lock,
 * and the first two pass every state through set_state. set_state queues one event when an alarm
 * goes from cleared to raised or back, and none when the state repeats. take_events hands a
 * device's queue out and empties it. close_device instead returns its clears directly. The active
 * map orders by data id first, so each per-device scan starts at lower_bound with an empty id and
 * stops at the first other device.
 */
#include "alarm_table.h"

#include <cstdio>

namespace xk83t_host {

// Precision 9 with %g tells every float apart; 0.1f, for example, prints as 0.100000001.
std::string number_text(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", 9, static_cast<double>(value));
    return text;
}

std::string AlarmEvent::line() const
{
    // Indexed by the enum's value, so the order must stay Raised, Cleared, Report; the padding
    // keeps the columns aligned.
    static const char* const kinds[] = {"alarm raised ", "alarm cleared", "report       "};
    std::string line = std::string(kinds[static_cast<int>(kind)]) + "  device " + std::to_string(data_id) + "  id " + id;
    if (kind == Kind::Raised)
        line += "  level " + std::to_string(level);
    // Only a detail equal to the one printed just before it is dropped, since last holds the
    // previous printed detail.
    std::string last;
    for (const std::string& detail : details) {
        // Several call sites pass the same text twice; say it once.
        if (detail.empty() || detail == id || detail == last)
            continue;
        line += "  " + detail;
        last = detail;
    }
    return line;
}

void AlarmTable::set_analog_limits(unsigned data_id, std::map<std::string, AnalogLimit> limits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    limits_[data_id] = std::move(limits);
}

// Called with mutex_ held.

void AlarmTable::set_state(unsigned data_id, const std::string& id, int level, std::vector<std::string> details,
                           bool state)
{
    const auto key = std::make_pair(data_id, id);
    const auto it = active_.find(key);
    // New raise: insert it and queue Raised. Clear of an active alarm: queue Cleared and erase it.
    // Repeated raise: refresh its details with no event. Clear of an alarm that is not active:
    // nothing happens.
    if (state && it == active_.end()) {
        active_.emplace(key, ActiveAlarm{id, level, details});
        events_[data_id].push_back({AlarmEvent::Kind::Raised, data_id, id, level, std::move(details), 0});
    } else if (!state && it != active_.end()) {
        // The clear carries the level stored when the alarm was raised, not the level passed in.
        events_[data_id].push_back({AlarmEvent::Kind::Cleared, data_id, id, it->second.level, std::move(details), 0});
        active_.erase(it);
    } else if (state) {
        it->second.details = std::move(details);  // still raised: keep the latest words
    }
}

void AlarmTable::check_bool(unsigned data_id, int level, const std::string& signal, const std::string& id,
                            const std::string& value, const std::string& text, bool state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_state(data_id, id, level, {signal, value, text}, state);
}

void AlarmTable::check_analog(unsigned data_id, const std::string& id, const std::string& name, float value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Without limits for the device or the id, nothing changes, and an alarm already raised for
    // that id stays as it is.
    const auto device = limits_.find(data_id);
    if (device == limits_.end())
        return;
    const auto limit = device->second.find(id);
    if (limit == device->second.end())
        return;
    const AnalogLimit& l = limit->second;
    std::string text;
    // High wins over low, and both tests are strict. With high 50, a value of 51.5 gives "above
    // 50" and raises the alarm, while exactly 50 clears it.
    if (l.high && value > *l.high)
        text = "above " + number_text(*l.high);
    else if (l.low && value < *l.low)
        text = "below " + number_text(*l.low);
    // An empty text means the value is inside the limits, which clears the alarm.
    set_state(data_id, id, l.level, {name, number_text(value), text}, !text.empty());
}

void AlarmTable::report(unsigned data_id, const std::string& id, float value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports carry level 0 and never touch active_.
    events_[data_id].push_back({AlarmEvent::Kind::Report, data_id, id, 0, {number_text(value)}, 0});
}

void AlarmTable::restore(unsigned data_id, const std::vector<ActiveAlarm>& alarms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Overwrites any entry with the same id and queues no event; a later clear through set_state
    // queues one.
    for (const ActiveAlarm& alarm : alarms)
        active_[std::make_pair(data_id, alarm.id)] = alarm;
}

std::vector<AlarmEvent> AlarmTable::close_device(unsigned data_id, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AlarmEvent> closed;
    // The empty id sorts first, so this lands on the device's first alarm.
    auto it = active_.lower_bound({data_id, std::string()});
    while (it != active_.end() && it->first.first == data_id) {
        const ActiveAlarm& alarm = it->second;
        const auto& d = alarm.details;
        // The name and value it was last raised with; the reason as its text.
        closed.push_back({AlarmEvent::Kind::Cleared, data_id, alarm.id, alarm.level,
                          {d.size() > 0 ? d[0] : std::string(), d.size() > 1 ? d[1] : std::string(), reason}, 0});
        // erase returns the next entry, which keeps the loop valid.
        it = active_.erase(it);
    }
    // Queued events are kept here, unlike in forget.
    limits_.erase(data_id);
    return closed;
}

bool AlarmTable::any_active(unsigned data_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = active_.lower_bound({data_id, std::string()});
    return it != active_.end() && it->first.first == data_id;
}

std::vector<ActiveAlarm> AlarmTable::active(unsigned data_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ActiveAlarm> list;
    for (auto it = active_.lower_bound({data_id, std::string()}); it != active_.end() && it->first.first == data_id;
         ++it)
        list.push_back(it->second);
    return list;
}

std::vector<AlarmEvent> AlarmTable::take_events(unsigned data_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AlarmEvent> taken;
    const auto it = events_.find(data_id);
    if (it != events_.end()) {
        // The swap moves the queue out, and the erase leaves no empty entry behind.
        taken.swap(it->second);
        events_.erase(it);
    }
    return taken;
}

void AlarmTable::forget(unsigned data_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    limits_.erase(data_id);
    events_.erase(data_id);
}

const char* kind_name(AlarmEvent::Kind kind)
{
    switch (kind) {
    case AlarmEvent::Kind::Raised:
        return "raised";
    case AlarmEvent::Kind::Cleared:
        return "cleared";
    case AlarmEvent::Kind::Report:
        return "report";
    }
    return "";
}

}  // namespace xk83t_host
