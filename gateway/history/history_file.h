#pragma once

// Every part of the history file on one connection: the full records, the
// per-minute statistics, the energy ledger, the alarm log and the audit log
// of register writes.

#include "history/alarm_log.h"
#include "history/energy_ledger.h"
#include "history/history_db.h"
#include "history/history_store.h"
#include "history/minute_stats.h"
#include "history/write_audit.h"

#include <string>

namespace xk83t_host {

struct HistoryFile {
    // Throws HistoryError.
    explicit HistoryFile(const std::string& path) : db(path), records(db), minutes(db), energy(db), alarms(db), audit(db) {}

    HistoryDb db;
    HistoryStore records;
    MinuteStats minutes;
    EnergyLedger energy;
    AlarmLog alarms;
    WriteAudit audit;
};

}  // namespace xk83t_host
