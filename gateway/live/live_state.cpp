/*
 * Holds the latest host view behind a shared pointer and a bounded queue of numbered events, both
 * under one mutex. publish swaps the pointer, push_event appends and wakes waiters, and readers
 * copy out either the pointer or the events after a sequence number.
 */
#include "live_state.h"

namespace xk83t_host {

const DeviceView* HostView::device(unsigned data_id) const
{
    for (const DeviceView& d : devices)
        if (d.data_id == data_id)
            return &d;
    return nullptr;
}

LiveState::LiveState() : view_(std::make_shared<HostView>()) {}

void LiveState::publish(HostView view)
{
    // The view is built before locking, so the lock covers only the pointer swap.
    auto next = std::make_shared<const HostView>(std::move(view));
    std::lock_guard<std::mutex> lock(mutex_);
    view_.swap(next);
    // The old view, if it was the last reference, goes after the lock.
}

std::shared_ptr<const HostView> LiveState::view() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return view_;
}

void LiveState::push_event(const std::string& name, const std::string& data)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({++seq_, name, data});
        // Only the newest kKeptEvents events stay. seq_ keeps counting past the dropped ones, so
        // numbers stay unique and increasing.
        while (events_.size() > kKeptEvents)
            events_.pop_front();
    }
    // Waiters are notified after the lock is released, so they can take it as soon as they wake.
    changed_.notify_all();
}

std::vector<LiveEvent> LiveState::events_after(unsigned long seq, std::chrono::milliseconds wait) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait ends on a newer event or on close. A timeout with nothing new also returns an empty
    // list.
    changed_.wait_for(lock, wait, [&] { return closed_ || seq_ > seq; });
    std::vector<LiveEvent> found;
    if (closed_)
        return found;
    for (const LiveEvent& e : events_)
        if (e.seq > seq)
            found.push_back(e);
    return found;
}

unsigned long LiveState::last_seq() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seq_;
}

void LiveState::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool LiveState::closed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

}  // namespace xk83t_host
