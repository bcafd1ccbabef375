/*
 * Numbers member names for the whole process in one table under one mutex. A new name takes the
 * table's size so far as its number, so numbers run 0, 1, 2 in order of first sight. That lets a
 * number index the deque of names directly.
 */
#include "signal_names.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace xk83t_host {

namespace {

struct NameTable {
    std::mutex mutex;
    std::deque<std::string> names;  // a deque never moves what it holds
    std::unordered_map<std::string_view, SignalId> ids;
};

NameTable& table()
{
    static NameTable t;
    return t;
}

}  // namespace

NumberedName numbered_name(std::string_view name)
{
    NameTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.ids.find(name);
    if (found != t.ids.end())
        return {found->second, found->first};
    const SignalId id = static_cast<SignalId>(t.names.size());
    t.names.emplace_back(name);
    // The key views the stored copy, not the caller's name, which need not outlive the call.
    t.ids.emplace(t.names.back(), id);
    return {id, t.names.back()};
}

SignalId signal_id(std::string_view name)
{
    return numbered_name(name).id;
}

std::optional<SignalId> known_signal_id(std::string_view name)
{
    NameTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.ids.find(name);
    if (found == t.ids.end())
        return std::nullopt;
    return found->second;
}

std::size_t signal_count()
{
    NameTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.names.size();
}

const std::string& signal_name(SignalId id)
{
    NameTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // at throws std::out_of_range for a number that was never given out.
    return t.names.at(id);
}

}  // namespace xk83t_host
