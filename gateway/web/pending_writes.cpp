/*
 * Keeps register writes in a mutex-guarded queue under ids w1, w2, and so on, so a later request
 * can look up a write's outcome. Past kKeptWrites entries, the oldest is dropped.
 */
#include "pending_writes.h"

namespace xk83t_host {

std::string PendingWrites::keep(WriteRequest request, std::shared_future<WriteResult> result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string id = "w" + std::to_string(next_++);
    kept_.push_back({id, std::move(request), std::move(result)});
    if (kept_.size() > kKeptWrites)
        kept_.pop_front();
    return id;
}

std::optional<PendingWrites::Entry> PendingWrites::find(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A linear search; an id whose write was dropped gives nullopt, as an unknown id does.
    for (const Entry& e : kept_)
        if (e.id == id)
            return e;
    return std::nullopt;
}

}  // namespace xk83t_host
