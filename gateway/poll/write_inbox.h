#pragma once

// Writes waiting for their line: any thread hands one in and gets a future
// of its result; the line's thread takes them between its devices'
// exchanges and carries them out.

#include "poll/device_write.h"

#include <deque>
#include <future>
#include <mutex>
#include <vector>

namespace xk83t_host {

struct PendingWrite {
    WriteRequest request;
    std::promise<WriteResult> result;
};

class WriteInbox {
public:
    // A write handed in after close() is answered at once: failed, with
    // the reason close() gave.
    std::future<WriteResult> submit(WriteRequest request);
    bool waiting_for(unsigned data_id) const;
    bool empty() const;
    // The writes for one device, oldest first; or every write.
    std::vector<PendingWrite> take_for(unsigned data_id);
    std::vector<PendingWrite> take_all();
    // No more writes: those waiting are answered failed with reason.
    void close(const std::string& reason);

private:
    mutable std::mutex mutex_;  // guards waiting_ and closed_
    std::deque<PendingWrite> waiting_;
    std::string closed_;  // the reason; empty while open
};

}  // namespace xk83t_host
