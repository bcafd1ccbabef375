#pragma once

// Every part of the history file on one connection: the full records, the
// per-minute statistics, the energy ledger and the alarm log.

#include "history/alarm_log.h"
#include "history/energy_ledger.h"
#include "history/history_db.h"
#include "history/history_store.h"
#include "history/minute_stats.h"

#include <string>

namespace xk83t_host {

struct HistoryFile {
    // Throws HistoryError.
    explicit HistoryFile(const std::string& path) : db(path), records(db), minutes(db), energy(db), alarms(db) {}

    HistoryDb db;
    HistoryStore records;
    MinuteStats minutes;
    EnergyLedger energy;
    AlarmLog alarms;
};

}  // namespace xk83t_host
