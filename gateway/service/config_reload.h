#pragma once

// A host configuration read again while the host polls (SIGHUP). A thread
// of its own reads and checks the file; a file with problems is refused,
// naming them, and the running configuration stays. Each device that stays
// gets its settings document again through InitSetting on that thread
// while polling goes on (the plug-in takes settings from another thread;
// it reads its rule files again there too). Devices added or removed, and
// the host's tables, change on their line's polling thread between its
// cycles, since the plug-in reads the tables while it evaluates; the
// poll loop takes the changes (take_changes) and hands each line its part.
// Alarms stay as they are until the next evaluation; those of a device
// removed from the file are cleared when its line lets it go, with
// kRemovedDeviceReason as their text, since no evaluation will ever end them.

#include "configuration/host_config.h"
#include "poll/host_session.h"
#include "poll/line_changes.h"
#include "poll/wakeup.h"
#include "terminal/terminal.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace xk83t_host {

class ConfigReloader {
public:
    // Watches `requested`, clearing it, until destroyed, looking at it
    // whenever `wakeup` rings; rings it once a reload's changes wait to be
    // taken. line is the timing every device's line gets, as at start.
    ConfigReloader(HostSession& session, std::string path, LinkSettings line, Terminal& terminal,
                   std::atomic<bool>& requested, Wakeup& wakeup);
    ~ConfigReloader();
    ConfigReloader(const ConfigReloader&) = delete;
    ConfigReloader& operator=(const ConfigReloader&) = delete;

    // What the last accepted reload changes about the devices, once;
    // nothing while a reload runs.
    std::optional<LineChanges> take_changes();


    // Reads the file now, on the calling thread. False when it was refused.
    bool reload();

private:
    void watch();

    HostSession& session_;
    std::string path_;
    LinkSettings line_;
    Terminal& terminal_;
    std::atomic<bool>& requested_;
    Wakeup& wakeup_;
    std::mutex pending_mutex_;  // guards pending_
    std::optional<LineChanges> pending_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace xk83t_host
