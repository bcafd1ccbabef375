#pragma once

// The host's side of every call a device makes: Modbus requests are queued
// for the poller to carry out on the line, published records are kept,
// saved records go to the history, threshold calls go to the alarm table.

#include "alarm_table/alarm_table.h"
#include "history/record_sink.h"

#include <sdk/host_services.h>
#include <toolkit/modbus_request.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

using xk83t_toolkit::ModbusRequest;

class ReferenceHost : public HostServices {
public:
    // history may be null: records are then kept, not saved.
    ReferenceHost(AlarmTable& alarms, RecordSink* history);

    void send_sp(SMDVDevice&, int type, const unsigned char* data, unsigned int length, bool now) override;
    void save_history(SMDVDevice&, const unsigned char* data, unsigned int length) override;
    void read_registers(SPModbus&, int start, int count) override;
    void write_register(SPModbus&, int address, int value) override;
    void write_registers(SPModbus&, int address, const std::vector<unsigned short>& values) override;
    int modbus_init_setting(SPModbus&, const Json::Value& settings) override;
    void check_threshold(SMDVDevice&, const std::string& id, const std::string& name, float value, int flag) override;
    void check_threshold_bool(SMDVDevice&, int level, const std::string& s1, const std::string& s2,
                              const std::string& s3, const std::string& s4, bool state,
                              unsigned short seq) override;
    void check_ao_report(SMDVDevice&, const std::string& id, float value) override;
    bool batch_check(SMDVDevice&, const std::vector<SMDVDevice::rule_value>& values) override;

    // The next Modbus request the device asked for, oldest first.
    std::optional<ModbusRequest> next_request(const SMDVDevice& device);
    void drop_requests(const SMDVDevice& device);
    // Everything kept about a device that is going away.
    void forget(const SMDVDevice& device);

    struct Published {
        int type = 0;
        std::vector<unsigned char> record;
        unsigned long count = 0;  // records published so far
    };
    Published latest(const SMDVDevice& device) const;
    unsigned long saved(const SMDVDevice& device) const;

    // While set, records the device saves are not appended to the history:
    // a record restored from the history is not a new measurement.
    void set_restoring(const SMDVDevice& device, bool restoring);

    // Failures of the host's own services (a history that cannot be
    // written), for the caller to show.
    std::vector<std::string> take_problems();
    // A problem of the line's or another service's, shown with them.
    void report_problem(const std::string& problem);

    // The time history rows are stamped with; replaceable for tests.
    std::time_t (*clock)(std::time_t*) = &std::time;

private:
    struct DeviceState {
        std::deque<ModbusRequest> pending;
        Published published;
        unsigned long saved = 0;
        bool restoring = false;
        Json::Value master_settings;
    };
    DeviceState& state(const SMDVDevice& device);

    AlarmTable& alarms_;
    RecordSink* history_;
    mutable std::mutex mutex_;
    std::map<const SMDVDevice*, DeviceState> devices_;
    std::vector<std::string> problems_;
};

}  // namespace xk83t_host
