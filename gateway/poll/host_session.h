#pragma once

// A running host: the plug-in loaded, its services installed, its devices
// grouped by line (devices on one serial bus, or behind one Modbus TCP
// endpoint, share it and are polled in turn), the history open. Reusable
// by every command that drives devices.
//
// Threads: each line is polled by a thread of its own (poll/line_poller),
// which alone polls, adds and removes that line's devices. The registry
// lock guards which lines and devices there are against the reload thread,
// which calls InitSetting on running devices; the history lock guards the
// history recorder, used by the cycle writer and by a device's restore.

#include "alarm_table/alarm_table.h"
#include "configuration/host_config.h"
#include "history/history_recorder.h"
#include "line/modbus_link.h"
#include "poll/cycle_runner.h"
#include "poll/device_cycle.h"
#include "poll/offline_retry.h"
#include "poll/plugin_library.h"
#include "poll/reference_host.h"
#include "poll/write_inbox.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace xk83t_host {

struct SessionOptions {
    std::string plugin;   // empty: the default place
    std::string history;  // empty: no history
    RetentionSettings retention;
    std::vector<DeviceConfig> devices;
    // True once the host is to stop: the lines' waits (the gap between
    // requests, the wait for quiet) end then.
    std::function<bool()> stopping;
    // Called once a register write is handed in, so that its line, if it
    // waits for its next cycle, takes the write at once.
    std::function<void()> wake_lines;
    // The longest wait between two tries at a device that is set aside.
    std::chrono::milliseconds offline_retry_max = kDefaultOfflineRetryMax;
};

// A device as its line's thread polls it. Everything here belongs to that
// thread; other threads see the counters through each DeviceCycle.
struct HostedDevice {
    // Its writable list is the reload thread's to replace, under the
    // registry lock, and read under it.
    DeviceConfig config;
    DevicePtr device;
    SPModbus* modbus = nullptr;  // the same device, as the master drives it
    ModbusLink* link = nullptr;
    unsigned long cycles = 0;
    unsigned long completed = 0;
    unsigned long failed = 0;
    // Exchanges of the last complete cycle, as the device asked for them;
    // 0 until one completed.
    int exchanges_per_cycle = 0;
    OfflineRetry retry;

    unsigned data_id() const { return config.data_id; }
    DeviceCounters counters() const;
};

// One line and the devices on it, in the order they are polled.
struct PolledLine {
    std::unique_ptr<ModbusLink> link;
    std::vector<std::unique_ptr<HostedDevice>> devices;
    // Register writes for its devices, waiting for the line's thread.
    std::unique_ptr<WriteInbox> writes = std::make_unique<WriteInbox>();
};

// Records a device saves, kept per device until its line's thread takes
// them with the cycle that saved them.
class SavedRecords : public RecordSink {
public:
    void append(unsigned data_id, const unsigned char* record, std::size_t length, std::time_t saved_at) override;
    std::vector<SavedRecord> take(unsigned data_id);

private:
    std::mutex mutex_;  // guards kept_
    std::map<unsigned, std::vector<SavedRecord>> kept_;
};

class HostSession {
public:
    // Loads the plug-in and opens the history; throws std::runtime_error
    // (HistoryInUse when another gateway writes the history). Notes about
    // the session go to log, its problems (and the history's) to warnings.
    HostSession(const SessionOptions& options, std::ostream& log, std::ostream& warnings);
    HostSession(const SessionOptions& options, std::ostream& log) : HostSession(options, log, log) {}
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Creates the devices: host tables, data id, settings, then each device's
    // latest record restored from the history. A device whose settings the
    // plug-in rejects is still polled, with what it took of them.
    void start_devices();

    // One device more, started as start_devices starts each, on its line
    // (made when it is the line's first device). Its line's thread, or any
    // thread before the lines are polled.
    HostedDevice& add_device(const DeviceConfig& config);
    // The device is destroyed; its line stays for the others on it. Its
    // line's thread, or any thread while the lines are not polled. Its
    // alarms stay: a device that moved starts again with them.
    void remove_device(unsigned data_id);
    // Lines without devices go. Only while their threads are not running.
    void drop_empty_lines();
    // A device that left the configuration: its active alarms are cleared
    // with reason as their text. The cycle returned carries their events
    // and no document, for the writer like any other. Its line's thread.
    DeviceCycle close_alarms(unsigned data_id, const std::string& reason);
    // Under registry_mutex(), or while no line is polled.
    HostedDevice* find_device(unsigned data_id);
    // The host's tables for the device, replaced whole. Its line's thread
    // only: the plug-in reads them while it evaluates.
    void set_tables(HostedDevice& device, const HostTables& tables);

    // yield_to_write: see run_cycle. A cycle a write abandoned counts as
    // neither completed nor failed.
    CycleOutcome poll(HostedDevice& device, const ProgressFn& progress = {}, const GiveUpFn& give_up = {},
                      const GiveUpFn& yield_to_write = {});

    // An operator's register write, from any thread: refused at once (and
    // logged, and in the audit log) for an unknown device or a write its
    // entry does not allow; otherwise handed to the device's line, whose
    // thread carries it out between the device's exchanges.
    std::future<WriteResult> submit_write(WriteRequest request);
    // Carries the write out now, on the device's line's thread (or the
    // only thread, when no line is polled); checked, logged and audited.
    WriteResult write_now(HostedDevice& device, const WriteRequest& request);
    // The device's 801 text, read into buffer (the caller's, one per line).
    std::optional<std::string> document(HostedDevice& device, std::vector<char>& buffer);
    std::optional<std::string> document(HostedDevice& device) { return document(device, document_buffer_); }
    // The host's alarms on a completed cycle's display document.
    void check_document(HostedDevice& device, const DocumentReading& reading);
    // What a device's cycle gave, for the writer: its document, the records
    // it saved, its alarm events; on the device's line's thread.
    DeviceCycle take_cycle(HostedDevice& device, const PolledLine& line, unsigned long line_cycle,
                           const CycleOutcome& outcome, std::vector<char>& document_buffer);
    // Writes the cycles to the history in one transaction, with `inside`
    // run in it; times and numbers their events. The writer's thread.
    void commit(std::vector<DeviceCycle>& cycles, const std::function<void(HistoryDb*)>& inside = {});

    // The lines by endpoint. The structure changes under registry_mutex().
    std::map<std::string, PolledLine>& lines() { return lines_; }
    std::mutex& registry_mutex() { return registry_mutex_; }
    // Every device, in line order, then in the order of its line.
    std::vector<HostedDevice*> devices();

    ReferenceHost& services() { return services_; }
    AlarmTable& alarms() { return alarms_; }
    // Null without a history. Use it under history_mutex().
    HistoryRecorder* history() { return history_.get(); }
    std::mutex& history_mutex() { return history_mutex_; }
    const std::string& plugin_path() const { return plugin_->path(); }
    const SessionOptions& options() const { return options_; }

private:
    PolledLine& line_for(const LinkSettings& settings);
    // Logs the write's result and adds it to the audit log.
    void report_write(const WriteRequest& request, const WriteResult& result);
    void restore(HostedDevice& device);

    SessionOptions options_;
    std::ostream& log_;
    std::ostream& warnings_;
    AlarmTable alarms_;
    std::mutex history_mutex_;  // guards history_'s use, not the pointer
    std::unique_ptr<HistoryRecorder> history_;
    SavedRecords saved_;
    ReferenceHost services_;
    HostServices* previous_services_ = nullptr;
    std::unique_ptr<PluginLibrary> plugin_;
    // For document(device) without a buffer of the caller's: one thread.
    std::vector<char> document_buffer_;
    std::mutex registry_mutex_;  // guards the structure of lines_ (which lines and devices)
    // Last, so that devices go before the library that holds their code.
    std::map<std::string, PolledLine> lines_;
};

}  // namespace xk83t_host
