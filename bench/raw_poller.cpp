// The floor of a device-cycle's cost to a gateway: the register plan's
// reads over Modbus TCP with libmodbus, and nothing else (no plug-in, no
// parsing, no sink). bench/host_scaling runs it beside the host and divides.
//   xk83t-raw-poller HOST:PORT UNIT DEVICES CYCLES INTERVAL_MS START:COUNT,...
// Every device is polled in turn over one connection, as the host polls the
// devices behind one endpoint, each cycle INTERVAL_MS after the last began.

#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A Modbus read carries at most this many registers.
constexpr int kMaxRegisters = 125;

std::vector<std::pair<int, int>> plan_of(const std::string& text)
{
    std::vector<std::pair<int, int>> plan;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(',', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string read = text.substr(from, end - from);
        const std::size_t colon = read.find(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("a read is START:COUNT, not " + read);
        const int start = std::stoi(read.substr(0, colon));
        const int count = std::stoi(read.substr(colon + 1));
        if (start < 0 || start > 0xFFFF || count < 1 || count > kMaxRegisters)
            throw std::invalid_argument("a read out of range: " + read);
        plan.emplace_back(start, count);
        from = end + 1;
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s HOST:PORT UNIT DEVICES CYCLES INTERVAL_MS START:COUNT,...\n", argv[0]);
        return 2;
    }
    try {
        const std::string endpoint = argv[1];
        const std::size_t colon = endpoint.rfind(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("the endpoint is HOST:PORT, not " + endpoint);
        const int unit = std::stoi(argv[2]);
        const int devices = std::stoi(argv[3]);
        const int cycles = std::stoi(argv[4]);
        const std::chrono::milliseconds interval{std::stoi(argv[5])};
        const auto plan = plan_of(argv[6]);

        modbus_t* link = modbus_new_tcp(endpoint.substr(0, colon).c_str(), std::stoi(endpoint.substr(colon + 1)));
        if (!link || modbus_connect(link) != 0)
            throw std::runtime_error("cannot connect to " + endpoint);
        modbus_set_slave(link, unit);
        std::vector<std::uint16_t> registers(kMaxRegisters);
        auto next = std::chrono::steady_clock::now();
        for (int cycle = 0; cycle < cycles; ++cycle) {
            std::this_thread::sleep_until(next);
            next += interval;
            for (int device = 0; device < devices; ++device)
                for (const auto& [start, count] : plan)
                    if (modbus_read_registers(link, start, count, registers.data()) != count)
                        throw std::runtime_error(std::string("a read failed: ") + modbus_strerror(errno));
        }
        modbus_close(link);
        modbus_free(link);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
