#pragma once

// One polling cycle of one device: RefreshStatus, then every exchange the
// device asks for carried out on its line, each good reply delivered
// through process_payload and a failure through on_error, which ends the
// cycle. Control writes the device queued go the same way.

#include "line/modbus_link.h"
#include "poll/reference_host.h"

#include <sdk/spmodbus.h>

#include <functional>
#include <string>

namespace xk83t_host {

struct CycleOutcome {
    bool completed = false;  // the device published a record in this cycle
    int exchanges = 0;       // exchanges carried out, the failed one included
    int failed_at = 0;       // number of the exchange that failed; 0: none
    std::string error;
    // Number of the exchange a register write took the line before; 0:
    // none. The cycle is over there, neither completed nor failed.
    int abandoned_at = 0;
};

// Called before each exchange with its number (from 1).
using ProgressFn = std::function<void(int exchange)>;

// Asked before each exchange; true abandons the cycle there, as a failed
// exchange would end it.
using GiveUpFn = std::function<bool()>;

// retries: times a failed read is sent again (negative: as the line's
// settings say). yield_to_write, asked before each exchange: true when a
// register write for the device waits; the cycle is abandoned there
// (CycleOutcome::abandoned_at) for the caller to carry the write out.
CycleOutcome run_cycle(SPModbus& device, int unit, ModbusLink& link, ReferenceHost& host,
                       const ProgressFn& progress = {}, const GiveUpFn& give_up = {}, int retries = -1,
                       const GiveUpFn& yield_to_write = {});

// Carries out what the device has queued (a control write, say) outside a
// cycle.
CycleOutcome run_exchanges(SPModbus& device, int unit, ModbusLink& link, ReferenceHost& host,
                           const ProgressFn& progress = {});

}  // namespace xk83t_host
