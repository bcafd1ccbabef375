/*
 * Deletes expired history one batch per call, each batch in its own transaction, across five
 * tables in a fixed order. Every part of a pass uses cutoffs taken from the time the pass started.
 * The pass moves to the next part only after a batch deletes fewer than kRetentionBatchRows rows.
 */
#include "retention.h"

namespace xk83t_host {

namespace {
// Records, minutes, energy, the alarm log, the write audit log.
constexpr int kParts = 5;
}  // namespace

void Retention::step(HistoryFile& file, std::time_t now)
{
    if (part_ == 0) {
        started_ = now;
        part_ = 1;
    }
    const auto began = std::chrono::steady_clock::now();
    HistoryTransaction transaction(file.db);
    int deleted = 0;
    switch (part_) {
    case 1:
        deleted = file.records.delete_before(started_ - settings_.records, kRetentionBatchRows);
        break;
    case 2:
        deleted = file.minutes.delete_before(started_ - settings_.minutes, kRetentionBatchRows);
        break;
    case 3:
        deleted = file.energy.delete_before(started_ - settings_.energy, kRetentionBatchRows);
        break;
    case 4:
        deleted = file.alarms.delete_before(started_ - settings_.energy, kRetentionBatchRows);
        break;
    default:
        deleted = file.audit.delete_before(started_ - settings_.energy, kRetentionBatchRows);
        break;
    }
    transaction.commit();
    longest_ = std::max(longest_, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - began));
    // If started_ is 7200, the next pass is due at 10800, however long this pass took.
    if (deleted < kRetentionBatchRows && ++part_ > kParts) {
        part_ = 0;
        next_pass_ = started_ + kRetentionEvery;
    }
}

}  // namespace xk83t_host
