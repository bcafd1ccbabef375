#pragma once

// The audit log of operators' register writes in the history file: every
// write asked for, with who asked, the note given and what it came to,
// refusals included. Kept as long as the alarm log.

#include "history/history_db.h"
#include "shared/write_verdict.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace xk83t_host {

struct AuditedWrite {
    std::time_t at = 0;
    unsigned data_id = 0;
    int first_register = 0;
    std::vector<std::uint16_t> values;  // from first_register on
    std::string by;                     // token user, MQTT client, or the local command
    std::string note;
    WriteVerdict verdict = WriteVerdict::failed;
    std::string detail;  // why it was refused or failed; empty otherwise
};

class WriteAudit {
public:
    explicit WriteAudit(HistoryDb& db) : db_(db) {}

    void record(const AuditedWrite& write);
    // Oldest first, at or after since.
    std::vector<AuditedWrite> entries(std::time_t since);
    int delete_before(std::time_t cutoff, int limit);

private:
    HistoryDb& db_;
};

}  // namespace xk83t_host
