/*
 * Turns the line and timing options into the host's settings. line_options binds each flag
 * straight into a LineOptionValues, whose field values at that moment become the shown defaults;
 * after parsing, line_timing and command_line_device read that struct along with the
 * variables_map. --rtu, --tcp, --gap-ms and --quiet-ms get no default, so the first two count as
 * given only through the map, and the last two keep the struct's -1 unless typed.
 */
#include "line_options.h"

#include "line/line_checks.h"

#include <common/arguments.h>

#include <stdexcept>

namespace po = boost::program_options;

namespace xk83t_host {

po::options_description line_options(LineOptionValues& v)
{
    po::options_description serial("Serial line (RTU)");
    serial.add_options()
        ("rtu", po::value(&v.rtu), "the serial port, e.g. /dev/ttyUSB0")
        ("baud", po::value(&v.baud)->default_value(v.baud), "line speed")
        ("parity", po::value(&v.parity)->default_value(v.parity), "N, E or O")
        ("stop", po::value(&v.stop)->default_value(v.stop), "stop bits: 1 or 2")
        ("slave", po::value(&v.slave)->default_value(v.slave), "the device's slave id");
    po::options_description tcp("Modbus TCP");
    tcp.add_options()
        ("tcp", po::value(&v.tcp), "HOST:PORT of the device or gateway")
        ("unit", po::value(&v.unit)->default_value(v.unit), "the device's unit id");
    po::options_description timing("Master timing");
    timing.add_options()
        ("timeout-ms", po::value(&v.timeout_ms)->default_value(v.timeout_ms), "how long to wait for a reply")
        ("gap-ms", po::value(&v.gap_ms),
         "idle time between two requests (default: on RTU the silence that ends a frame, 3.5 character times "
         "at the line's speed, 1.75 ms above 19200 baud; 0 on TCP)")
        ("quiet-ms", po::value(&v.quiet_ms),
         "after a failed exchange, how long the line must stay silent before the next request "
         "(default: the reply timeout)")
        ("backoff-ms", po::value(&v.backoff_ms)->default_value(v.backoff_ms),
         "first wait before reopening a line that failed to open; doubles up to 30 s")
        ("retries", po::value(&v.retries)->default_value(v.retries),
         "times a read that timed out, came back damaged or found the device busy is sent again, after the "
         "quiet time, before the cycle counts as failed");
    po::options_description all;
    all.add(serial).add(tcp).add(timing);
    return all;
}

LinkSettings line_timing(const LineOptionValues& v)
{
    // Only the reply timeout and the backoff are checked here. Gap and quiet may still hold the
    // struct's -1, and they are carried over as -1 ms.
    if (v.timeout_ms <= 0)
        throw std::invalid_argument("--timeout-ms must be positive");
    if (v.backoff_ms <= 0)
        throw std::invalid_argument("--backoff-ms must be positive");
    LinkSettings line;
    line.response_timeout = std::chrono::milliseconds(v.timeout_ms);
    line.guard_gap = std::chrono::milliseconds(v.gap_ms);
    line.quiet = std::chrono::milliseconds(v.quiet_ms);
    line.backoff = std::chrono::milliseconds(v.backoff_ms);
    // The ceiling is 30 s unless the first wait is already longer. With --backoff-ms 1000 the wait
    // doubles up to 30000; with 45000 the ceiling is 45000 and the wait never grows.
    line.backoff_max = std::max(line.backoff, std::chrono::milliseconds(30000));
    line.retries = v.retries;
    return line;
}

std::optional<DeviceConfig> command_line_device(const LineOptionValues& v, const po::variables_map& given)
{
    const bool rtu = given.count("rtu") > 0;
    const bool tcp = given.count("tcp") > 0;
    // Neither flag means there is no command-line device. Giving both is refused rather than
    // letting one of them win.
    if (!rtu && !tcp)
        return std::nullopt;
    if (rtu && tcp)
        throw std::invalid_argument("give either --rtu or --tcp, not both");
    DeviceConfig device;
    // Timing is copied and checked first, so a bad --timeout-ms is reported even when the line is
    // also wrong.
    device.link = line_timing(v);
    if (rtu) {
        device.link.kind = LinkSettings::Kind::Rtu;
        device.link.device = v.rtu;
        if (v.baud <= 0)
            throw std::invalid_argument("--baud must be positive");
        device.link.baud = v.baud;
        device.link.parity = xk83t_tools::parse_parity(v.parity);
        if (v.stop != 1 && v.stop != 2)
            throw std::invalid_argument("--stop must be 1 or 2");
        device.link.stop_bits = v.stop;
        // The slave id goes through parse_number as text so that it gets that function's range
        // check and message. 0 or 248 is refused and 1 to 247 pass; TCP's unit allows 0 to 255.
        device.unit = static_cast<int>(xk83t_tools::parse_number(std::to_string(v.slave), 1, 247, "--slave"));
    } else {
        const auto where = xk83t_tools::parse_host_port(v.tcp);
        device.link.kind = LinkSettings::Kind::Tcp;
        device.link.host = where.host;
        device.link.port = where.port;
        device.unit = static_cast<int>(xk83t_tools::parse_number(std::to_string(v.unit), 0, 255, "--unit"));
    }
    // check_line gets the flag and its value as the user typed them, for use in its messages.
    check_line(device.link, rtu ? "--rtu " + v.rtu : "--tcp " + v.tcp);
    return device;
}

}  // namespace xk83t_host
