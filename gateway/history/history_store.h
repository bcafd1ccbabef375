#pragma once

// The host's history of full records: every record a device saves, with
// its device and the time it was saved. Most rows hold only the bytes that
// changed since the device's row before; every so often a row holds the
// whole record (deflated), so that reading needs only the rows since then.

#include "history/history_db.h"
#include "history/record_sink.h"

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

struct HistoryRow {
    unsigned data_id;
    std::time_t saved_at;
    std::vector<unsigned char> record;
};

class HistoryStore : public RecordSink {
public:
    // Opens or creates the file. Throws HistoryError on failure.
    explicit HistoryStore(const std::string& path);
    // On a connection its owner keeps.
    explicit HistoryStore(HistoryDb& db);

    // Written at once, or as part of the caller's transaction.
    void append(unsigned data_id, const unsigned char* record, std::size_t length, std::time_t saved_at) override;
    std::optional<HistoryRow> latest(unsigned data_id);
    // Oldest first.
    std::vector<HistoryRow> rows(unsigned data_id);

    // Deletes at most limit rows saved before cutoff, never a row a later
    // row needs to be read; the number deleted.
    int delete_before(std::time_t cutoff, int limit);
    // After a failed transaction: what was kept about the last rows may
    // not be in the file.
    void forget_written();

    HistoryDb& db() { return db_; }
    const std::string& path() const { return db_.path(); }

private:
    struct LastWritten {
        std::vector<unsigned char> record;
        int since_whole = 0;  // rows written as changes since the last whole one
    };

    std::unique_ptr<HistoryDb> owned_;
    HistoryDb& db_;
    std::map<unsigned, LastWritten> last_;
};

}  // namespace xk83t_host
