#pragma once

// An operator's register write, carried out through the plug-in: the device
// is given control request 206 (one register) or 210 (several), which takes
// over its exchange state and queues the Modbus write; the write goes over
// the device's line, the device judges the echo, and a later request reads
// what it judged (confirmed or mismatch). Whatever the device had queued,
// a cycle in progress, is dropped first: the write abandons that cycle, and
// the next one starts from its first block.
//
// A write that times out is not sent again: it may have been carried out.

#include "configuration/write_permissions.h"
#include "line/modbus_link.h"
#include "poll/cycle_runner.h"
#include "poll/reference_host.h"
#include "shared/write_verdict.h"

#include <sdk/spmodbus.h>

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

// Function 16 carries at most 123 registers in one request.
constexpr std::size_t kMostRegistersPerWrite = 123;

struct WriteRequest {
    unsigned data_id = 0;
    int first_register = 0;
    std::vector<std::uint16_t> values;  // from first_register on
    std::string by;                     // who asks: a token's user, an MQTT client, the local command
    std::string note;
};

struct WriteResult {
    WriteVerdict verdict = WriteVerdict::failed;
    std::string detail;  // why it was refused or failed; empty otherwise
};

// Why the request must not reach the line: no values, too many, past the
// last register, or not allowed by the device's entry. Nothing when it may.
std::optional<std::string> write_refusal(const WriteRequest& request, const WritePermissions& permissions);

// A write request's body as the API and MQTT take it, {"register": R,
// "values": [V1, ...], "by": NAME, "note": TEXT} and the members named in
// extra: fills request (by as given) and returns "", or says what is wrong
// ("values: must be a list of 1 to 123 values").
std::string write_request_fault(const Json::Value& body, const std::vector<std::string>& extra, WriteRequest& request);
// A text member a person wrote (a name, a note, an id): what is wrong with
// it, "" when nothing is.
std::string text_member_fault(const Json::Value& value, const std::string& name, std::size_t longest, bool required);

// Carries out an allowed write on the caller's line, which must be the
// device's line's thread, between the device's exchanges.
WriteResult carry_out_write(SPModbus& device, int unit, ModbusLink& link, ReferenceHost& host,
                            const WriteRequest& request);

// Hands a write to its device's line (HostSession::submit_write); empty:
// writes are off.
using WriteSubmitter = std::function<std::future<WriteResult>(WriteRequest)>;

// "4197=412" or "4101=7,8,9", for log lines.
std::string write_text(const WriteRequest& request);

}  // namespace xk83t_host
