/*
 * Answers each call a device plug-in makes on its host, keeping per-device state in a map keyed by
 * the device object's address, all under one mutex. Modbus calls only queue requests, which
 * next_request drains oldest first; saved records are counted and appended to the history;
 * threshold calls go to the alarm table. Queries look entries up without making them.
 */
#include "reference_host.h"

#include <stdexcept>

namespace xk83t_host {

ReferenceHost::ReferenceHost(AlarmTable& alarms, RecordSink* history) : alarms_(alarms), history_(history) {}

ReferenceHost::DeviceState& ReferenceHost::state(const SMDVDevice& device)
{
    // Callers hold mutex_. operator[] makes an empty DeviceState on a device's first call, so any
    // call path may add an entry until forget removes it.
    return devices_[&device];
}

void ReferenceHost::send_sp(SMDVDevice& device, int type, const unsigned char* data, unsigned int length, bool)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Published& p = state(device).published;
    p.type = type;
    p.record.assign(data, data + length);
    ++p.count;
}

void ReferenceHost::save_history(SMDVDevice& device, const unsigned char* data, unsigned int length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceState& s = state(device);
    // Checked before counting, so a record restored from the history is neither counted nor
    // written again.
    if (s.restoring)
        return;
    // Counted before history_ is checked, so saved also grows when no history was given.
    ++s.saved;
    if (!history_)
        return;
    // An append failure becomes a problem for take_problems rather than an exception thrown back
    // into the plug-in's call.
    try {
        history_->append(device.DataId(), data, length, clock(nullptr));
    } catch (const std::exception& e) {
        problems_.push_back(e.what());
    }
}

void ReferenceHost::read_registers(SPModbus& device, int start, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Requests are queued in call order; the line's poller carries them out later, not here.
    state(device).pending.push_back(ModbusRequest::read(start, count));
}

void ReferenceHost::write_register(SPModbus& device, int address, int value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state(device).pending.push_back(ModbusRequest::write_one(address, value));
}

void ReferenceHost::write_registers(SPModbus& device, int address, const std::vector<unsigned short>& values)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state(device).pending.push_back(ModbusRequest::write_many(address, values));
}

int ReferenceHost::modbus_init_setting(SPModbus& device, const Json::Value& settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state(device).master_settings = settings;
    return 1;
}

void ReferenceHost::check_threshold(SMDVDevice& device, const std::string& id, const std::string& name, float value,
                                    int)
{
    // Held across the alarm table call too, so calls from different line threads reach the table
    // one at a time.
    std::lock_guard<std::mutex> lock(mutex_);
    alarms_.check_analog(device.DataId(), id, name, value);
}

void ReferenceHost::check_threshold_bool(SMDVDevice& device, int level, const std::string& s1, const std::string& s2,
                                         const std::string& s3, const std::string& s4, bool state, unsigned short)
{
    std::lock_guard<std::mutex> lock(mutex_);
    alarms_.check_bool(device.DataId(), level, s1, s2, s3, s4, state);
}

void ReferenceHost::check_ao_report(SMDVDevice& device, const std::string& id, float value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    alarms_.report(device.DataId(), id, value);
}

bool ReferenceHost::batch_check(SMDVDevice& device, const std::vector<SMDVDevice::rule_value>& values)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned id = device.DataId();
    for (const SMDVDevice::rule_value& v : values)
        alarms_.check_bool(id, v.level, v.id, v.id, std::string(), std::string(), v.state);
    return alarms_.any_active(id);
}

std::optional<ModbusRequest> ReferenceHost::next_request(const SMDVDevice& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto& pending = state(device).pending;
    if (pending.empty())
        return std::nullopt;
    ModbusRequest next = std::move(pending.front());
    pending.pop_front();
    return next;
}

void ReferenceHost::drop_requests(const SMDVDevice& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state(device).pending.clear();
}

void ReferenceHost::forget(const SMDVDevice& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.erase(&device);
}

ReferenceHost::Published ReferenceHost::latest(const SMDVDevice& device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = devices_.find(&device);
    // find, not state(): a query never adds an entry; an unknown device gives a default Published
    // with count 0.
    return it == devices_.end() ? Published{} : it->second.published;
}

unsigned long ReferenceHost::saved(const SMDVDevice& device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = devices_.find(&device);
    return it == devices_.end() ? 0 : it->second.saved;
}

void ReferenceHost::set_restoring(const SMDVDevice& device, bool restoring)
{
    std::lock_guard<std::mutex> lock(mutex_);
    state(device).restoring = restoring;
}

void ReferenceHost::report_problem(const std::string& problem)
{
    std::lock_guard<std::mutex> lock(mutex_);
    problems_.push_back(problem);
}

std::vector<std::string> ReferenceHost::take_problems()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    // Swapping leaves problems_ empty, so each problem is handed out once.
    taken.swap(problems_);
    return taken;
}

}  // namespace xk83t_host
