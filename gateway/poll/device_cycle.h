#pragma once

// What one device's polling cycle gave, as its line's thread hands it on:
// everything the shared parts (the history writer, the view, the web page,
// MQTT) need, copied out of the device, so that none of them reads the
// device or its line while the line polls on.

#include "alarm_table/alarm_table.h"
#include "shared/document_reading.h"
#include "line/link_stats.h"
#include "poll/cycle_runner.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

struct SavedRecord {
    std::vector<unsigned char> bytes;
    std::time_t saved_at = 0;
};

// The device's counters as its line left them after this cycle.
struct DeviceCounters {
    unsigned long cycles = 0;     // cycles polled (a device set aside is not polled in every line cycle)
    unsigned long completed = 0;
    unsigned long failed = 0;
    unsigned long failed_in_row = 0;
    int exchanges_per_cycle = 0;  // of the last complete cycle; 0 until one completed
    bool set_aside = false;       // failed too often: tried in fewer line cycles
    std::time_t next_try_at = 0;  // while set aside: when it is tried next (Unix time)
};

struct DeviceCycle {
    unsigned data_id = 0;
    std::string line;              // the endpoint of the device's line
    unsigned long line_cycle = 0;  // the line's cycle number, from 1
    CycleOutcome outcome;
    DeviceCounters counters;
    bool line_connected = false;
    LinkStats line_stats;  // the line's, after this cycle

    // A completed cycle's 801 text (null when the plug-in gave none), and
    // its members read once, for everything that looks at their values
    // (the minute statistics and energy, MQTT's values).
    std::shared_ptr<const std::string> document;
    std::shared_ptr<const DocumentReading> reading;
    std::vector<SavedRecord> records;  // the records the device saved in this cycle

    // Raised, cleared and reported for this device since its last cycle;
    // numbered (seq) and timed (at) once the history has written them.
    std::vector<AlarmEvent> events;
    std::vector<ActiveAlarm> active;  // the device's active alarms after the cycle
    std::time_t written_at = 0;       // when the writer committed it

    // The device left the configuration: the cycle carries the events that
    // closed its alarms, and nothing else is to be shown of it.
    bool removed = false;
};

}  // namespace xk83t_host
