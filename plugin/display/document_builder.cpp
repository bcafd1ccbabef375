/*
 * Writes the record's values into the display document in place, following the display plan's
 * order. A build first tries the member addresses noted at the last walk. Otherwise it walks the
 * document's keys against the plan's names. If a planned member is missing, it adds every missing
 * one under its lasting name and walks again. The update time text and the alert object are
 * written through write_member; the time text comes from a RecycledText so its buffers are reused.
 */
#include "document_builder.h"

#include "display_plan.h"
#include "display_tables.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>

namespace xk83t {
namespace {

// "2024-3-5 7:4:9": no fill characters or leading zeros.
std::size_t update_time_text(const unsigned char* at, char (&text)[32])
{
    // The stamp is copied out because the record bytes need not be aligned for XK83T_Stamp_t.
    XK83T_Stamp_t stamp;
    std::memcpy(&stamp, at, sizeof stamp);
    const unsigned parts[] = {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
    const char separators[] = {'-', '-', ' ', ':', ':'};
    char* out = text;
    char* const end = text + sizeof text;
    // Parts 2024, 3, 5, 7, 4, 9 give "2024-3-5 7:4:9", 14 bytes; the returned length, not a
    // terminator, marks the end.
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        if (i > 0)
            *out++ = separators[i - 1];
        out = std::to_chars(out, end, parts[i]).ptr;
    }
    return static_cast<std::size_t>(out - text);
}

void write_alerts(Json::Value& alerts, const DisplayPlan& plan, const unsigned char* record)
{
    // The system entry is written at every build as true or false. A line entry is only ever set
    // to 1, so once present it stays.
    alerts[Json::StaticString(plan.alert_system.c_str())] = read_register(record + kSystemAlarm.offset) == 1;
    // An incoming-line entry appears at its first alarm and then stays at 1.
    for (std::size_t i = 0; i < plan.alert_lines.size(); ++i)
        if (read_register(record + kLineStates[i].offset) == 1)
            alerts[Json::StaticString(plan.alert_lines[i].c_str())] = 1;
}

void write_member(Json::Value& member, const PlannedMember& planned, const unsigned char* record,
                  RecycledText& update_time)
{
    switch (planned.kind) {
    case MemberKind::kValue:
        assign_member(member, planned.reading, planned.divisor, record + planned.offset);
        return;
    case MemberKind::kAlertArray:
        // The alert entries are keyed by the process-wide plan's lasting names.
        write_alerts(member, display_plan(), record);
        return;
    case MemberKind::kUpdateTime: {
        char text[32];
        const std::size_t length = update_time_text(record + planned.offset, text);
        update_time.assign(member, text, length);
        return;
    }
    }
}

// Byte-wise, as the document orders its members.
int compare_name(const char* key, const char* key_end, const std::string& name)
{
    // The common prefix decides first; when one name is a prefix of the other, the shorter orders
    // first, so "AB" comes before "ABC".
    const std::size_t key_length = static_cast<std::size_t>(key_end - key);
    const int order = std::memcmp(key, name.data(), std::min(key_length, name.size()));
    if (order != 0)
        return order;
    return key_length < name.size() ? -1 : key_length > name.size() ? 1 : 0;
}

}  // namespace

void DocumentBuilder::build(Json::Value& document, const unsigned char* record)
{
    // Addresses are trusted only when the document is not shared and addresses exist. The document
    // must also still have the member count and first member it had at the last walk; otherwise
    // members may have been added or removed.
    if (!shared_ && !addresses_.empty() && document.isObject() && document.size() == known_members_ &&
        &*document.begin() == known_first_) {
        write_known_members(record);
        return;
    }
    // When the walk stops short, the members before the missing one are already written.
    if (write_planned_members(document, record))
        return;
    // Each missing planned member is added under its lasting name as a StaticString key, so later
    // walks recognise it by address. A null document becomes an object at the first insertion.
    for (const PlannedMember& planned : display_plan().members)
        if (!document.isObject() ||
            document.find(planned.name.data(), planned.name.data() + planned.name.size()) == nullptr)
            document[Json::StaticString(planned.name.c_str())];
    // After the additions, this walk finds every planned member.
    write_planned_members(document, record);
}

bool DocumentBuilder::write_planned_members(Json::Value& document, const unsigned char* record)
{
    // Room is reserved only when the addresses may be used again; a shared document never records
    // any.
    addresses_.clear(shared_ ? 0 : display_plan().members.size());
    if (!document.isObject())
        return false;
    auto it = document.begin();
    const auto end = document.end();
    for (const PlannedMember& planned : display_plan().members) {
        for (;; ++it) {
            if (it == end)
                return false;
            const char* key_end = nullptr;
            const char* key = it.memberName(&key_end);
            // A key that points at the plan's own name is matched without comparing bytes.
            if (key == planned.name.c_str())
                break;
            const int order = compare_name(key, key_end, planned.name);
            if (order == 0)
                break;
            // The document's key sorts after the planned name, so the planned member is not there.
            if (order > 0)
                return false;
        }
        // Values are nearly all members: their assignment is kept in line.
        if (planned.kind == MemberKind::kValue)
            assign_member(*it, planned.reading, planned.divisor, record + planned.offset);
        else
            write_member(*it, planned, record, update_time_);
        if (!shared_)
            addresses_.add(*it);
        ++it;
    }
    // The next build compares these with the document before writing through the noted addresses.
    known_members_ = document.size();
    known_first_ = &*document.begin();
    return true;
}

void DocumentBuilder::write_known_members(const unsigned char* record)
{
    // Addresses come back in the order add stored them, which is plan order, so each next() is the
    // member of this iteration.
    MemberAddresses::Reader addresses(addresses_);
    for (const PlannedMember& planned : display_plan().members) {
        Json::Value& member = addresses.next();
        if (planned.kind == MemberKind::kValue)
            assign_member(member, planned.reading, planned.divisor, record + planned.offset);
        else
            write_member(member, planned, record, update_time_);
    }
}

}  // namespace xk83t
