#pragma once

// One writer per history file: the gateway that polls into a file holds an
// advisory lock on FILE.lock beside it (flock), with its process id written
// in it, for as long as it runs. A second gateway on the same file is
// refused at start, naming the holder; readers (the history's commands, the
// web API's connections, an acknowledgement) take no lock and share the file
// through SQLite as before. The kernel drops the lock when its process ends,
// however it ends, so a killed gateway leaves nothing to clean up; the lock
// file itself stays, since removing it would let two processes each lock a
// file of that name.

#include "history/history_db.h"

#include <string>
#include <sys/types.h>
#include <utility>

namespace xk83t_host {

// Another process holds the lock.
class HistoryInUse : public HistoryError {
public:
    using HistoryError::HistoryError;
};

// The lock file for a history file.
std::string history_lock_path(const std::string& history_path);

class HistoryLock {
public:
    // Takes the lock, creating the lock file. Holds within one process
    // share it. Throws HistoryInUse when another process holds it, and
    // HistoryError when the lock file cannot be made (no folder, no
    // permission).
    explicit HistoryLock(const std::string& history_path);
    // The last hold in this process releases the lock.
    ~HistoryLock();
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

private:
    std::pair<dev_t, ino_t> file_;
};

}  // namespace xk83t_host
