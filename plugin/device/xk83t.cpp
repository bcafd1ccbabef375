/*
 * Implements the XK83T device over its base template and the feature folders. RefreshStatus starts
 * a polling cycle with the first planned block read; process_payload copies each reply into the
 * record and asks for the next block until the last one completes the cycle through RoundDone.
 * When state_ holds a write code instead, the reply is judged as that write's echo. Every change
 * to json_ moves document_version_ on, so DocumentText writes the 801 text again. DeviceIoControl
 * hands each control code to its step in control_requests.
 */
#include "xk83t.h"

#include <acquisition/exchange_states.h>
#include <acquisition/reply_check.h>
#include <alarms/system_alarm.h>
#include <control/control_requests.h>
#include <display/display_plan.h>
#include <display/group_builders.h>
#include <display/lasting.h>
#include <sdk/console.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <mutex>
#include <stdexcept>

namespace {

// Data 61 seconds old or older counts as stale: an update 60 seconds ago passes this check, one 61
// seconds ago fails it.
constexpr int kStaleAfterSeconds = 61;

}  // namespace

XK83T::XK83T()
{
    write_result_ = xk83t::kWritePending;
    write_expect_ = -1;
    model_ = "xk83t";
    baud_rate_ = 9600;
    master_option_ = 1;
}

XK83T::~XK83T() = default;

double XK83T::Get_Value(unsigned int, const std::string&) const
{
    // No path returns a value: the checks only choose which out_of_range is thrown, in the order
    // readiness, age, then the variable itself.
    if (!data_ready_)
        throw std::out_of_range("数据未就绪");
    const auto age = (xk83t::local_now() - last_update_).total_seconds();
    if (age >= kStaleAfterSeconds)
        throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}

int XK83T::InitSetting(const Json::Value& settings)
{
    store_data_id();
    return UniDataDevice::InitSetting(settings);
}

// The polling cycle: one read outstanding at a time, each reply copied to its
// block of the record, the last one completing the cycle.

int XK83T::RefreshStatus()
{
    SMDSPDevice::RefreshStatus();
    // Resetting state_ also ends any write state, so the next reply is read as the first block of
    // the plan.
    state_ = xk83t::kFirstState;
    const xk83t::BlockRead& first = xk83t::kRegisterPlan[0];
    modbus_read_registers(first.start, first.count);
    return 1;
}

int XK83T::process_payload(SPModbus::tab_type, unsigned int)
{
    // A write's reply stores no record block; returning 0 ends the exchange with the outcome kept
    // for later requests.
    if (state_ == xk83t::kSingleWriteState || state_ == xk83t::kMultipleWriteState) {
        write_result_ = state_ == xk83t::kSingleWriteState ? xk83t::single_write_outcome(reply_, write_expect_)
                                                           : xk83t::multiple_write_outcome(reply_, write_expect_);
        Reset();
        return 0;
    }
    const xk83t::BlockRead* block = xk83t::planned_read(state_);
    // A state outside the register plan (a host request's code, say) stores nothing.
    if (block == nullptr)
        return 1;
    // Each register is two bytes, so a block of 10 registers copies 20 bytes of reply_ to the
    // offset its start address maps to.
    store_block(xk83t::record_offset(block->start), reply_, 2 * static_cast<std::size_t>(block->count));
    if (xk83t::is_last_read(state_)) {
        RoundDone();
        return 0;
    }
    // The next block is the next state, so the plan's read states must run consecutively.
    ++state_;
    const xk83t::BlockRead* next = xk83t::planned_read(state_);
    modbus_read_registers(next->start, next->count);
    return 1;
}

void XK83T::RunCheckThreshold()
{
    // The id is taken under mutex_ and reported after it is released; an empty id means there is
    // no system alarm to report.
    const std::string alarm_id =
        UniDataDevice::with_lock([](Guarded& g) { return xk83t::system_alarm_id(g.alarm_mode, g.alarm_rule_map); });
    if (alarm_id.empty())
        return;
    // RoundDone sets check_seq_ to 1 before this runs, and each report advances it.
    xk83t::report_system_alarm(*this, alarm_id, data_.sys_alarm, check_seq_++);
}

// The display document, rebuilt at most once per completed cycle.

void XK83T::GenJsonData()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Equal times mean the document already shows this cycle, so repeated 801 or 803 requests
    // within one cycle do not rebuild it.
    if (last_update_ == json_time_)
        return;
    json_time_ = last_update_;
    // The version moves on before the build, so a text kept from the old document is never handed
    // out for the new one.
    document_changed_locked();
    document_builder_.build(json_, record_bytes());
}

void XK83T::_xk83t_Inline(char* block, const char* prefix, int, const char* line)
{
    xk83t::write_line_members(json_, block, prefix, line);
    // These writers change json_ outside the builder, so each one moves the version on itself.
    document_changed_locked();
}

void XK83T::_xk83t_Feeder(char* block, const char* prefix, int, const char* f1, const char* f2, const char* f3)
{
    xk83t::write_feeder_members(json_, block, prefix, f1, f2, f3);
    document_changed_locked();
}

void XK83T::_xk83t_ASwitchStatus(char* reg, const char* prefix, int, const char* number_text)
{
    xk83t::write_switch_member(json_, 'A', reg, prefix, number_text);
    document_changed_locked();
}

void XK83T::_xk83t_BSwitchStatus(char* reg, const char* prefix, int, const char* number_text)
{
    xk83t::write_switch_member(json_, 'B', reg, prefix, number_text);
    document_changed_locked();
}

const xk83t::QuotedKeys& XK83T::lasting_keys()
{
    // A function-local static, so the keys are made once, on the first call, even when several
    // threads make that call together.
    static const xk83t::QuotedKeys* const keys = [] {
        std::vector<std::string_view> names;
        for (const xk83t::PlannedMember& member : xk83t::display_plan().members)
            names.emplace_back(member.name);
        return xk83t::make_lasting<xk83t::QuotedKeys>(names);
    }();
    return *keys;
}

const std::string& XK83T::document_text_locked()
{
    return document_text_.of(json_, document_version_);
}

std::string XK83T::document_text()
{
    // GenJsonData takes mutex_ itself, so it must run before the lock here; the text is returned
    // as a copy.
    GenJsonData();
    std::lock_guard<std::mutex> lock(mutex_);
    return document_text_locked();
}

// Control requests.

int XK83T::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len)
{
    xk83t::console_line("XK83T::DeviceIoControl ", code);
    // References to the device's own members, so the write steps update write_result_ and
    // write_expect_ directly.
    const xk83t::WriteCheck write{write_result_, write_expect_};
    switch (code) {
    case xk83t::kControlSingleWrite:
        return xk83t::start_single_write(*this, write, in, in_len);
    case xk83t::kControlMultipleWrite:
        return xk83t::start_multiple_write(*this, write, in, in_len);
    case xk83t::kControlHostRequest:
        return xk83t::pass_host_request(*this, write_result_, code, in, in_len, out, out_cap, out_len, true);
    case xk83t::kControlHostRequestUnlessMode1:
        // In alarm mode 1 the body reaches the host unchecked.
        return xk83t::pass_host_request(*this, write_result_, code, in, in_len, out, out_cap, out_len,
                                        alarm_mode() != xk83t::kModeAnalogRules);
    case xk83t::kControlDocumentText: {
        GenJsonData();
        // A rebuild on the polling thread must not change the document or its
        // text while they are written out.
        std::lock_guard<std::mutex> lock(mutex_);
        return xk83t::answer_document_text(document_text_locked(), out, out_cap, out_len);
    }
    case xk83t::kControlDocumentAddress: {
        GenJsonData();
        {
            // The host may change the document through the address from now
            // on: rebuilds check every key, and the next 801 writes the text
            // afresh rather than trust the one it kept.
            std::lock_guard<std::mutex> lock(mutex_);
            document_builder_.document_shared();
            document_changed_locked();
        }
        return xk83t::answer_document_address(&json_, out, out_cap, out_len);
    }
    default:
        // Codes the device does not handle answer the last write's outcome first.
        return xk83t::pass_with_write_outcome(*this, write_result_, code, in, in_len, out, out_cap, out_len);
    }
}
