/*
 * Holds writes as promises in a deque under one mutex until the line's thread takes them, by
 * device or all at once; close answers every waiting write as failed and makes later submits fail
 * at once with its reason.
 */
#include "write_inbox.h"

#include <algorithm>

namespace xk83t_host {

std::future<WriteResult> WriteInbox::submit(WriteRequest request)
{
    // The future is taken before the promise may be moved into waiting_ or answered.
    PendingWrite pending{std::move(request), {}};
    std::future<WriteResult> result = pending.result.get_future();
    std::lock_guard<std::mutex> lock(mutex_);
    // A non-empty closed_ marks the inbox closed.
    if (!closed_.empty())
        pending.result.set_value({WriteVerdict::failed, closed_});
    else
        waiting_.push_back(std::move(pending));
    return result;
}

bool WriteInbox::waiting_for(unsigned data_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const PendingWrite& w) { return w.request.data_id == data_id; });
}

bool WriteInbox::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.empty();
}

std::vector<PendingWrite> WriteInbox::take_for(unsigned data_id)
{
    std::vector<PendingWrite> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    // Matches keep their order, oldest first; the rest stay waiting.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->request.data_id == data_id) {
            taken.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

std::vector<PendingWrite> WriteInbox::take_all()
{
    std::vector<PendingWrite> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    for (PendingWrite& w : waiting_)
        taken.push_back(std::move(w));
    waiting_.clear();
    return taken;
}

void WriteInbox::close(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty reason is replaced, so close("") still leaves closed_ non-empty and the inbox
    // closed.
    closed_ = reason.empty() ? "the line is stopping" : reason;
    for (PendingWrite& w : waiting_)
        w.result.set_value({WriteVerdict::failed, closed_});
    waiting_.clear();
}

}  // namespace xk83t_host
