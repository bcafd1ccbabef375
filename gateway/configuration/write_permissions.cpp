/*
 * Turns a device's "writable" list into WritePermissions and answers whether a write is allowed.
 * entry_of reads each entry through JsonFields, and write_permissions_of keeps the entries in file
 * order after refusing any overlap. refusal then finds the one rule for each written register.
 */
#include "write_permissions.h"

#include "configuration/json_fields.h"

#include <algorithm>
#include <stdexcept>

namespace xk83t_host {

namespace {

const WritableRegisters* rule_for(const WritePermissions& permissions, int reg)
{
    // Checks the entries in order and returns the first match. Because overlaps are refused while
    // reading, at most one entry can match.
    for (const WritableRegisters& entry : permissions.entries)
        if (reg >= entry.first && reg <= entry.last)
            return &entry;
    return nullptr;
}

std::string allowed_text(const WritableRegisters& entry)
{
    if (entry.values.empty())
        return "from " + std::to_string(entry.min) + " to " + std::to_string(entry.max);
    std::string text;
    for (int v : entry.values)
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

int register_of(const Json::Value& v, const std::string& where)
{
    // jsoncpp's isIntegral also accepts a double with no fraction. So 4101.0 passes as register
    // 4101, while 4101.5 and -1 are refused.
    if (!v.isIntegral() || v.asLargestInt() < 0 || v.asLargestInt() > kHighestRegister ||
        (v.isDouble() && v.asDouble() != static_cast<double>(v.asLargestInt())))
        throw std::runtime_error(where + " must be a register from 0 to " + std::to_string(kHighestRegister));
    return static_cast<int>(v.asLargestInt());
}

WritableRegisters entry_of(const Json::Value& v, const std::string& where)
{
    JsonFields f(v, where);
    WritableRegisters entry;
    // Both keys or neither is refused, since those are the cases where the two answers from has
    // are equal.
    if (f.has("register") == f.has("registers"))
        throw std::runtime_error(where + ": give exactly one of \"register\" and \"registers\"");
    if (f.has("register")) {
        entry.first = entry.last = static_cast<int>(f.whole("register", 0, 0, kHighestRegister));
    } else {
        const Json::Value& range = f.raw("registers");
        // refuse never returns, so range[0] and range[1] are read only once the array is known to
        // have two elements.
        if (!range.isArray() || range.size() != 2)
            f.refuse("registers", "must be a first and a last register, [FIRST, LAST]");
        entry.first = register_of(range[0], where + ": \"registers\"");
        entry.last = register_of(range[1], where + ": \"registers\"");
        if (entry.first > entry.last)
            f.refuse("registers", "must not end before it starts");
    }
    if (f.has("values") && (f.has("min") || f.has("max")))
        throw std::runtime_error(where + ": give either \"values\" or \"min\" and \"max\", not both");
    if (f.has("values")) {
        const Json::Value& values = f.raw("values");
        if (!values.isArray() || values.empty())
            f.refuse("values", "must be a list of at least one value");
        for (const Json::Value& value : values) {
            if (!value.isIntegral() || value.asLargestInt() < 0 || value.asLargestInt() > kHighestRegisterValue ||
                (value.isDouble() && value.asDouble() != static_cast<double>(value.asLargestInt())))
                f.refuse("values", "must hold values from 0 to " + std::to_string(kHighestRegisterValue));
            entry.values.push_back(static_cast<int>(value.asLargestInt()));
        }
    }
    // min and max are read even after "values", with the full range as defaults, so they count as
    // known for refuse_unknown. With "values" given they stay 0 and 65535, and refusal ignores
    // them.
    entry.min = static_cast<int>(f.whole("min", 0, 0, kHighestRegisterValue));
    entry.max = static_cast<int>(f.whole("max", kHighestRegisterValue, 0, kHighestRegisterValue));
    if (entry.min > entry.max)
        throw std::runtime_error(where + ": \"min\" must not be above \"max\"");
    f.refuse_unknown();
    return entry;
}

}  // namespace

std::optional<std::string> WritePermissions::refusal(int start, const std::vector<std::uint16_t>& values) const
{
    // Register start + i is checked against values[i], and the first failure decides the message.
    // For example, start 4197 with {700} under min 0 and max 600 gives "value 700 is not allowed
    // for register 4197 (allowed: from 0 to 600)". An empty values list is allowed.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int reg = start + static_cast<int>(i);
        const WritableRegisters* rule = rule_for(*this, reg);
        if (!rule)
            return "register " + std::to_string(reg) + " is not writable";
        const int value = values[i];
        const bool allowed = rule->values.empty()
                                 ? value >= rule->min && value <= rule->max
                                 : std::find(rule->values.begin(), rule->values.end(), value) != rule->values.end();
        if (!allowed)
            return "value " + std::to_string(value) + " is not allowed for register " + std::to_string(reg) +
                   " (allowed: " + allowed_text(*rule) + ")";
    }
    return std::nullopt;
}

WritePermissions write_permissions_of(const Json::Value& writable)
{
    WritePermissions permissions;
    if (writable.isNull())
        return permissions;
    if (!writable.isArray())
        throw std::runtime_error("\"writable\" must be a list of registers or ranges");
    for (Json::ArrayIndex i = 0; i < writable.size(); ++i) {
        // Entries are numbered from 1 in messages.
        const std::string where = "writable entry " + std::to_string(i + 1);
        const WritableRegisters entry = entry_of(writable[i], where);
        for (std::size_t j = 0; j < permissions.entries.size(); ++j) {
            const WritableRegisters& other = permissions.entries[j];
            // Two inclusive ranges overlap when each starts no later than the other ends. [4101,
            // 4148] and [4148, 4150] share 4148, so the second is refused.
            if (entry.first <= other.last && other.first <= entry.last)
                throw std::runtime_error(where + " overlaps writable entry " + std::to_string(j + 1) +
                                         ": each register has one rule");
        }
        permissions.entries.push_back(entry);
    }
    return permissions;
}

}  // namespace xk83t_host
