#pragma once

// A Modbus request a device asked its host's master for and has not yet had
// answered. The reference host queues them for its line, the scenario
// runner answers the one outstanding from a register image, the tests'
// recording host from a transport.

#include <cstdint>
#include <vector>

namespace xk83t_toolkit {

struct ModbusRequest {
    enum class Kind { Read, WriteOne, WriteMany };

    Kind kind = Kind::Read;
    int address = 0;                    // the first register
    int count = 0;                      // registers read or written
    std::vector<std::uint16_t> values;  // what a write sends

    bool is_read() const { return kind == Kind::Read; }

    static ModbusRequest read(int address, int count) { return {Kind::Read, address, count, {}}; }
    static ModbusRequest write_one(int address, int value)
    {
        return {Kind::WriteOne, address, 1, {static_cast<std::uint16_t>(value)}};
    }
    static ModbusRequest write_many(int address, const std::vector<unsigned short>& values)
    {
        return {Kind::WriteMany, address, static_cast<int>(values.size()), {values.begin(), values.end()}};
    }
};

}  // namespace xk83t_toolkit
