#pragma once

// One Modbus line of the host: a serial port (RTU) or a TCP connection,
// driven with libmodbus, one exchange at a time.
//
// RTU carries no transaction id: a reply that arrives after its request
// timed out would be taken for the answer to the next request and shift
// every block after it. So after any timeout or damaged frame the link waits
// for the line to go quiet and discards what came, and it flushes after
// every (re)connect. A lost connection is reopened at the next exchange,
// with a growing back-off while it keeps failing.
//
// Over TCP the link frames and reads its exchanges itself, so that every
// field of a reply's MBAP header is checked against the request
// (line/mbap.h); a reply that is not for the request is a failed exchange.

#include "line/link_stats.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace xk83t_host {

struct LinkSettings {
    enum class Kind { Rtu, Tcp };
    Kind kind = Kind::Rtu;
    std::string device;  // RTU: the serial port
    int baud = 9600;
    char parity = 'N';
    int stop_bits = 1;
    std::string host;  // TCP
    int port = 502;

    std::chrono::milliseconds response_timeout{1000};
    // Idle time between two requests; negative: the serial line's silent
    // interval for its speed and framing (3.5 character times, 1750 µs
    // above 19200 baud), none on TCP.
    std::chrono::milliseconds guard_gap{-1};
    // How long the line must stay silent before a failed exchange counts as
    // over; negative: as long as the response timeout.
    std::chrono::milliseconds quiet{-1};
    std::chrono::milliseconds backoff{1000};  // first wait after a failed reopen
    // A read that failed in a way that may pass (no reply, a damaged one,
    // the device busy) is tried this many times more before it counts.
    int retries = 1;
    std::chrono::milliseconds backoff_max{30000};

    std::chrono::microseconds effective_guard_gap() const;
    // What identifies the line: devices on one line share it.
    std::string endpoint() const;
    // Whether two settings may share one line (same endpoint, same framing).
    bool same_line(const LinkSettings& other) const;
};

struct ModbusReply {
    bool ok = false;
    // Read: the registers. Single write: the echoed value. Multiple write:
    // the reply's function code and the number of registers written.
    std::vector<std::uint16_t> words;
    std::string error;
    // The failure may pass if the same request is sent again.
    bool worth_retrying = false;
};

// What an exchange or a cycle given up at the host's stop says.
constexpr const char* kAbandonedText = "abandoned: the host is stopping";

class ModbusLink {
public:
    using Clock = std::chrono::steady_clock;

    // stopping, when given, ends the link's own waits (the gap between
    // requests, the wait for quiet) as soon as it says true.
    explicit ModbusLink(LinkSettings settings, std::function<bool()> stopping = {});
    ~ModbusLink();
    ModbusLink(const ModbusLink&) = delete;
    ModbusLink& operator=(const ModbusLink&) = delete;

    // Asked while a reply is awaited; true gives the reply up (a timeout):
    // the host's stop grace has passed.
    using AbandonFn = std::function<bool()>;

    ModbusReply read_registers(int unit, int start, int count, const AbandonFn& abandon = {});
    ModbusReply write_register(int unit, int address, std::uint16_t value, const AbandonFn& abandon = {});
    ModbusReply write_registers(int unit, int address, const std::vector<std::uint16_t>& values,
                                const AbandonFn& abandon = {});

    bool connected() const { return ctx_ != nullptr; }
    const LinkSettings& settings() const { return settings_; }
    // Bytes thrown away while waiting for quiet, over the link's life.
    long discarded_bytes() const { return discarded_; }
    const LinkStats& stats() const { return stats_; }
    // Lines for the log, one each time a unit's replies start or stop
    // being refused as not for their request (or are refused for another
    // reason), since the last call.
    std::vector<std::string> take_notes();

private:
    bool ensure_connected(std::string& error);
    void disconnect();
    void wait_guard_gap();
    // Waits until nothing has arrived for quiet_for, throws away what came,
    // then flushes. A stop ends the wait and closes the line.
    void settle(std::chrono::milliseconds quiet_for);
    // A failed exchange of the kind error (an errno or libmodbus code)
    // names; detail replaces the code's text when given.
    ModbusReply fail(const std::string& what, int error = errno, const std::string& detail = {});
    ModbusReply write(int unit, const std::vector<std::uint8_t>& pdu, const AbandonFn& abandon);
    // The reply to what was given up at the host's stop.
    ModbusReply abandoned(const std::string& what);
    // An exchange sent at sent that failed with error: given up, when the
    // wait ended because abandon said so, else counted and failed.
    ModbusReply failed_exchange(const std::string& what, Clock::time_point sent, const AbandonFn& abandon, int error,
                                const std::string& detail);
    // One request and its reply's PDU (from the function on), the frame
    // checked against the request (over TCP the MBAP header, over RTU the
    // slave id and the checksum): the failure, or nothing when reply_pdu
    // holds the answer (an exception included).
    std::optional<ModbusReply> exchange(int unit, const std::vector<std::uint8_t>& pdu, const std::string& what,
                                        std::vector<std::uint8_t>& reply_pdu, const AbandonFn& abandon);
    std::optional<ModbusReply> tcp_exchange(int unit, const std::vector<std::uint8_t>& pdu, const std::string& what,
                                            std::vector<std::uint8_t>& reply_pdu, const AbandonFn& abandon);
    std::optional<ModbusReply> rtu_exchange(int unit, const std::vector<std::uint8_t>& pdu, const std::string& what,
                                            std::vector<std::uint8_t>& reply_pdu, const AbandonFn& abandon);
    // Notes the unit's replies as refused for field, or as matching when
    // field is empty; a line for the log when that changes.
    void note_reply_check(int unit, const std::string& field);
    std::chrono::milliseconds quiet() const;

    // Sleeps until then, or until stopping_ says true.
    void sleep_until(Clock::time_point until) const;

    LinkSettings settings_;
    std::function<bool()> stopping_;
    modbus_t* ctx_ = nullptr;
    Clock::time_point last_exchange_end_{};
    Clock::time_point next_attempt_{};
    std::chrono::milliseconds backoff_;
    long discarded_ = 0;
    LinkStats stats_;
    std::uint16_t next_transaction_ = 0;
    // By unit: the header field its last reply was refused for, while the
    // replies are refused.
    std::map<int, std::string> refused_for_;
    std::vector<std::string> notes_;
};

}  // namespace xk83t_host
