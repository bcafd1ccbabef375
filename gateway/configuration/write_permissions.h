#pragma once

// Which registers of a device an operator may write, and with which values.
// Nothing is writable unless the device's entry in the host configuration
// lists it:
//
//   "writable": [ { "register": 4197, "min": 0, "max": 600 },
//                 { "registers": [4101, 4148], "values": [0, 1] },
//                 { "register": 4096 } ]
//
// "register" names one register, "registers" a first and last one
// (inclusive); "values" lists the values allowed, "min" and "max" bound
// them; with neither any 16-bit value is allowed. Entries may not overlap,
// so every register has one rule.

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

// A Modbus register address and a register's value are 16 bits.
constexpr long long kHighestRegister = 65535;
constexpr long long kHighestRegisterValue = 65535;

struct WritableRegisters {
    int first = 0;
    int last = 0;
    std::vector<int> values;  // empty: any value from min to max
    int min = 0;
    int max = static_cast<int>(kHighestRegisterValue);
};

struct WritePermissions {
    std::vector<WritableRegisters> entries;

    // Why writing values from register start is not allowed, or nothing
    // when it is.
    std::optional<std::string> refusal(int start, const std::vector<std::uint16_t>& values) const;
};

// The "writable" member of a device's entry (null: nothing writable).
// Throws std::runtime_error naming the entry and what is wrong with it.
WritePermissions write_permissions_of(const Json::Value& writable);

}  // namespace xk83t_host
