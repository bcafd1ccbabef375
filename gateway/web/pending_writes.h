#pragma once

// Register writes asked for over HTTP, kept by request id so that a client
// whose answer could not wait for the outcome (the line busy with a long
// cycle, a slow device) asks again with GET /api/writes/{id}. The newest
// kKeptWrites are kept.

#include "poll/device_write.h"

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace xk83t_host {

class PendingWrites {
public:
    static constexpr std::size_t kKeptWrites = 256;

    struct Entry {
        std::string id;
        WriteRequest request;
        std::shared_future<WriteResult> result;
    };

    // Keeps the write; returns its request id.
    std::string keep(WriteRequest request, std::shared_future<WriteResult> result);
    std::optional<Entry> find(const std::string& id) const;

private:
    mutable std::mutex mutex_;  // guards kept_ and next_
    std::deque<Entry> kept_;
    unsigned long next_ = 1;
};

}  // namespace xk83t_host
