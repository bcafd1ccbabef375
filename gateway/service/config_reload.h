#pragma once

// A host configuration read again while the host polls (SIGHUP). A thread
// of its own reads and checks the file; a file with problems is refused,
// naming them, and the running configuration stays. Each device that stays
// gets its settings document again through InitSetting on that thread
// while polling goes on (the plug-in takes settings from another thread;
// it reads its rule files again there too). Devices added or removed, and
// the host's tables, change on the polling thread between cycles, since
// the plug-in reads the tables while it evaluates. Alarms stay as they are
// until the next evaluation; those of a device removed from the file are
// cleared then, with kRemovedDeviceReason as their text, since no
// evaluation will ever end them.

#include "configuration/host_config.h"
#include "poll/host_session.h"
#include "terminal/terminal.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace xk83t_host {

// The text of an alarm cleared because its device left the configuration.
constexpr const char* kRemovedDeviceReason = "device removed from the configuration";

class ConfigReloader {
public:
    // Watches `requested`, clearing it, until destroyed. line is the
    // timing every device's line gets, as at start.
    ConfigReloader(HostSession& session, std::string path, LinkSettings line, Terminal& terminal,
                   std::atomic<bool>& requested);
    ~ConfigReloader();
    ConfigReloader(const ConfigReloader&) = delete;
    ConfigReloader& operator=(const ConfigReloader&) = delete;

    // Polling thread, between cycles: starts, stops and retables devices
    // as the last accepted reload said. Does nothing while a reload runs.
    void apply_pending();

    // True from a reload's acceptance until apply_pending made its
    // changes: the wait between cycles ends for them.
    bool has_pending() const { return has_pending_.load(); }

    // Reads the file now, on the calling thread. False when it was refused.
    bool reload();

private:
    struct Changes {
        std::vector<unsigned> removed;
        std::map<unsigned, HostTables> tables;
        std::vector<DeviceConfig> added;
    };

    void watch();

    HostSession& session_;
    std::string path_;
    LinkSettings line_;
    Terminal& terminal_;
    std::atomic<bool>& requested_;
    // Held while a reload works with the devices, and by the polling thread
    // while it changes which devices there are.
    std::mutex devices_mutex_;
    std::optional<Changes> pending_;
    std::atomic<bool> has_pending_{false};  // pending_ holds changes; read without the lock
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace xk83t_host
