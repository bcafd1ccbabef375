#pragma once

// How long the history keeps what, and the pass that deletes the rest: at
// most once an hour, one small batch per call, so that a polling cycle
// waits for one batch at most.

#include "history/history_file.h"

#include <chrono>
#include <ctime>

namespace xk83t_host {

struct RetentionSettings {
    std::time_t records = 24 * 3600;          // full records
    std::time_t minutes = 30 * 24 * 3600;     // per-minute statistics
    std::time_t energy = 730 * 24 * 3600;     // daily energy, the alarm log and the write audit log
};

constexpr std::time_t kRetentionEvery = 3600;
constexpr int kRetentionBatchRows = 200;

class Retention {
public:
    explicit Retention(const RetentionSettings& settings) : settings_(settings) {}

    bool due(std::time_t now) const { return part_ > 0 || now >= next_pass_; }
    // One batch, in a transaction of its own.
    void step(HistoryFile& file, std::time_t now);
    std::chrono::microseconds longest_step() const { return longest_; }

private:
    RetentionSettings settings_;
    std::time_t next_pass_ = 0;
    std::time_t started_ = 0;
    int part_ = 0;  // the part the running pass is at; 0: none running
    std::chrono::microseconds longest_{0};
};

}  // namespace xk83t_host
