#pragma once

// One device's values as the state layout publishes them: the whole picture
// (every member) now and then, and in between the members that moved beyond
// their dead band since the whole picture last went out. Both topics are
// retained, so a subscriber that joins late reads the whole picture and
// then the changes over it, and has every member's current value; the
// changes carry every member that moved since the whole picture, not only
// this cycle's, for the same reason. An unchanged plant sends nothing.

#include "mqtt/mqtt_messages.h"

#include <map>
#include <string>
#include <vector>

namespace xk83t_host {

class StatePicture {
public:
    // The members of a cycle's document that moved beyond their dead band
    // since last taken become the changes; true when any did.
    bool take(const DocumentReading& document, const DeadBands& dead_bands);
    // {"time":"...", every member as last taken}.
    std::string whole(const std::string& time) const;
    // {"time":"...", every member that moved since the last start_over()}.
    std::string changes(const std::string& time) const;
    // Some member other than `clock` moved since the last start_over().
    bool moved_besides(SignalId clock) const;
    // The whole picture went out: nothing has moved since.
    void start_over();
    bool empty() const { return values_.empty(); }

private:
    std::string object_of(const std::string& time, const std::vector<SignalId>& members) const;

    PublishedValues values_;
    std::vector<SignalId> moved_;  // in the order they first moved
    std::vector<bool> is_moved_;   // by signal number
};

}  // namespace xk83t_host
