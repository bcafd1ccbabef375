/*
 * Keeps a device's last published values and the members that moved since the whole picture last
 * went out, and renders either set as one JSON object. take feeds each cycle's document through
 * the published values with their dead bands and records each newly moved member once. start_over
 * clears those marks after the whole picture goes out, so the changes grow from one whole picture
 * to the next.
 */
#include "state_picture.h"

#include <algorithm>

namespace xk83t_host {

bool StatePicture::take(const DocumentReading& document, const DeadBands& dead_bands)
{
    bool any = false;
    values_.publish_changes(document, dead_bands, false, [&](SignalId id, const std::string&) {
        if (id >= is_moved_.size())
            is_moved_.resize(std::max<std::size_t>(id + 1, signal_count()), false);
        // The flag keeps moved_ free of duplicates: a member that moves in several cycles keeps
        // the place where it first moved.
        if (!is_moved_[id]) {
            is_moved_[id] = true;
            moved_.push_back(id);
        }
        any = true;
        return true;
    });
    return any;
}

std::string StatePicture::whole(const std::string& time) const
{
    return object_of(time, values_.members());
}

std::string StatePicture::changes(const std::string& time) const
{
    return object_of(time, moved_);
}

bool StatePicture::moved_besides(SignalId clock) const
{
    const bool clock_moved = clock < is_moved_.size() && is_moved_[clock];
    // The clock counts only once. If moved_ is {clock}, the result is false; if it is {clock, 7},
    // the result is true.
    return moved_.size() > (clock_moved ? 1u : 0u);
}

void StatePicture::start_over()
{
    for (const SignalId id : moved_)
        is_moved_[id] = false;
    moved_.clear();
}

std::string StatePicture::object_of(const std::string& time, const std::vector<SignalId>& members) const
{
    std::string object = "{\"time\":" + quoted_json_string(time);
    for (const SignalId id : members) {
        object += ',';
        object += quoted_json_string(signal_name(id));
        object += ':';
        object += values_.shortest_json(id);
    }
    object += '}';
    return object;
}

}  // namespace xk83t_host
