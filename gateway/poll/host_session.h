#pragma once

// A running host: the plug-in loaded, its services installed, one device
// per configured device, one line per endpoint (devices on one serial bus
// share it), the history open. Reusable by every command that drives
// devices.

#include "alarm_table/alarm_table.h"
#include "configuration/host_config.h"
#include "history/history_recorder.h"
#include "line/modbus_link.h"
#include "poll/cycle_runner.h"
#include "poll/plugin_library.h"
#include "poll/reference_host.h"

#include <functional>
#include <map>
#include <memory>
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
};

struct HostedDevice {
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

    unsigned data_id() const { return config.data_id; }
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

    // One device more, started as start_devices starts each.
    HostedDevice& add_device(const DeviceConfig& config);
    // The device is destroyed; its line stays open for the others on it.
    // Its alarms stay: a device that moved starts again with them.
    void remove_device(unsigned data_id);
    // A device that left the configuration: its active alarms are cleared
    // with reason as their text and written to the history at once; the
    // events, timed and numbered, are returned. Between cycles.
    std::vector<AlarmEvent> close_alarms(unsigned data_id, const std::string& reason);
    HostedDevice* find_device(unsigned data_id);
    // The host's tables for the device, replaced whole. Polling thread only:
    // the plug-in reads them while it evaluates.
    void set_tables(HostedDevice& device, const HostTables& tables);

    CycleOutcome poll(HostedDevice& device, const ProgressFn& progress = {}, const GiveUpFn& give_up = {});
    std::optional<std::string> document(HostedDevice& device);
    // A completed cycle's display document, for the history's statistics
    // and the host's alarms on the document's state members.
    void record_document(HostedDevice& device, const Json::Value& document);
    // Writes what the cycle gave the history; times and numbers the events.
    void commit_cycle(std::vector<AlarmEvent>& events);

    std::vector<std::unique_ptr<HostedDevice>>& devices() { return devices_; }
    ReferenceHost& services() { return services_; }
    AlarmTable& alarms() { return alarms_; }
    HistoryRecorder* history() { return history_.get(); }
    const std::string& plugin_path() const { return plugin_->path(); }

private:
    ModbusLink& line_for(const LinkSettings& settings);
    void restore(HostedDevice& device);

    SessionOptions options_;
    std::ostream& log_;
    std::ostream& warnings_;
    AlarmTable alarms_;
    std::unique_ptr<HistoryRecorder> history_;
    ReferenceHost services_;
    HostServices* previous_services_ = nullptr;
    std::unique_ptr<PluginLibrary> plugin_;
    std::map<std::string, std::unique_ptr<ModbusLink>> links_;
    // The document-text request answers into this; one for all devices, as
    // they are asked one after another, so a device costs no idle copy of
    // its document.
    std::vector<char> document_buffer_;
    // Last, so that devices go before the library that holds their code.
    std::vector<std::unique_ptr<HostedDevice>> devices_;
};

}  // namespace xk83t_host
