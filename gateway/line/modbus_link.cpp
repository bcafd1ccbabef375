#include "modbus_link.h"

#include "line/mbap.h"
#include "line/serial_timing.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace xk83t_host {

namespace {

using Failure = LinkFailure;

// The longest a wait of the link's goes without looking whether the host
// is stopping.
constexpr std::chrono::milliseconds kWaitSlice{20};
// The same for the wait for a reply: a reply is given up at most this long
// after the host's stop grace has passed.
constexpr std::chrono::milliseconds kReplySlice{100};
// An RTU frame ends with its CRC.
constexpr int kRtuChecksumBytes = 2;

Failure classify(int error)
{
    if (error == ETIMEDOUT)
        return Failure::Timeout;
    if (error == EMBXSBUSY)
        return Failure::Busy;
    if (error > MODBUS_ENOBASE && error < EMBXGTAR + 1)
        return Failure::Exception;
    if (error == EMBBADCRC || error == EMBBADDATA || error == EMBBADEXC || error == EMBUNKEXC || error == EMBMDATA ||
        error == EMBBADSLAVE)
        return Failure::BadFrame;
    return Failure::LostLine;
}

void set_timeout(modbus_t* ctx, std::chrono::milliseconds timeout, int (*setter)(modbus_t*, uint32_t, uint32_t))
{
    const auto ms = std::max<long long>(1, timeout.count());
    setter(ctx, static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>((ms % 1000) * 1000));
}

// Waits until fd is ready for events: false once the deadline has passed
// or abandon says true (asked every kReplySlice).
bool wait_ready(int fd, short events, ModbusLink::Clock::time_point deadline, const ModbusLink::AbandonFn& abandon)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ModbusLink::Clock::now());
        if (left.count() < 0 || (abandon && abandon()))
            return false;
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min(left, kReplySlice).count()) + 1);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;  // the read or write that follows says what is wrong
    }
}

// 0 when all of bytes went, else the errno.
int send_all(int fd, const std::vector<std::uint8_t>& bytes, ModbusLink::Clock::time_point deadline,
             const ModbusLink::AbandonFn& abandon)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        if (!wait_ready(fd, POLLOUT, deadline, abandon))
            return ETIMEDOUT;
    }
    return 0;
}

// 0 when size bytes came before the deadline, else the errno (ECONNRESET
// for a peer that closed).
int receive_exactly(int fd, std::uint8_t* into, std::size_t size, ModbusLink::Clock::time_point deadline,
                    const ModbusLink::AbandonFn& abandon)
{
    std::size_t got = 0;
    while (got < size) {
        if (!wait_ready(fd, POLLIN, deadline, abandon))
            return ETIMEDOUT;
        const ssize_t n = recv(fd, into + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return ECONNRESET;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace

std::string LinkSettings::endpoint() const
{
    return kind == Kind::Rtu ? "rtu:" + device : "tcp:" + host + ":" + std::to_string(port);
}

std::chrono::microseconds LinkSettings::effective_guard_gap() const
{
    if (guard_gap.count() >= 0)
        return guard_gap;
    // A device may take the next request as soon as the silence that ends
    // the frame before it has passed; any longer is time the line stands idle.
    return kind == Kind::Rtu ? silent_interval(baud, parity, stop_bits) : std::chrono::microseconds(0);
}

bool LinkSettings::same_line(const LinkSettings& other) const
{
    if (endpoint() != other.endpoint())
        return false;
    return kind == Kind::Tcp || (baud == other.baud && parity == other.parity && stop_bits == other.stop_bits);
}

ModbusLink::ModbusLink(LinkSettings settings, std::function<bool()> stopping)
    : settings_(std::move(settings)), stopping_(std::move(stopping)), backoff_(settings_.backoff)
{
}

void ModbusLink::sleep_until(Clock::time_point until) const
{
    // In slices, so that a stop ends the wait within one of them.
    while (Clock::now() < until && !(stopping_ && stopping_()))
        std::this_thread::sleep_for(std::min<Clock::duration>(kWaitSlice, until - Clock::now()));
}

ModbusLink::~ModbusLink()
{
    disconnect();
}

std::chrono::milliseconds ModbusLink::quiet() const
{
    return settings_.quiet.count() >= 0 ? settings_.quiet : settings_.response_timeout;
}

bool ModbusLink::ensure_connected(std::string& error)
{
    if (ctx_)
        return true;
    const Clock::time_point now = Clock::now();
    if (now < next_attempt_) {
        error = "line closed, next attempt to reopen in " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - now).count()) +
                " ms";
        return false;
    }
    modbus_t* ctx = settings_.kind == LinkSettings::Kind::Rtu
                        ? modbus_new_rtu(settings_.device.c_str(), settings_.baud, settings_.parity, 8,
                                         settings_.stop_bits)
                        : modbus_new_tcp_pi(settings_.host.c_str(), std::to_string(settings_.port).c_str());
    if (ctx)
        set_timeout(ctx, settings_.response_timeout, modbus_set_response_timeout);
    if (!ctx || modbus_connect(ctx) != 0) {
        error = "cannot open " + settings_.endpoint() + ": " + modbus_strerror(errno);
        if (ctx)
            modbus_free(ctx);
        stats_.count_failure(Failure::CannotOpen);
        next_attempt_ = now + backoff_;
        backoff_ = std::min(backoff_ * 2, settings_.backoff_max);
        return false;
    }
    ctx_ = ctx;
    backoff_ = settings_.backoff;
    // Whatever was on the line before we opened it belongs to no request
    // of ours. On a serial line a device may still be answering a host that
    // went away mid-request, so wait for it to finish.
    settle(settings_.kind == LinkSettings::Kind::Rtu ? quiet() : std::chrono::milliseconds(0));
    last_exchange_end_ = Clock::now();
    if (!ctx_)
        error = "cannot open " + settings_.endpoint() +
                (stopping_ && stopping_() ? ": the line did not go quiet before the host stopped"
                                          : ": the other side closed it");
    return ctx_ != nullptr;
}

void ModbusLink::disconnect()
{
    if (!ctx_)
        return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
}

void ModbusLink::wait_guard_gap()
{
    sleep_until(last_exchange_end_ + settings_.effective_guard_gap());
}

void ModbusLink::settle(std::chrono::milliseconds quiet_for)
{
    const int fd = ctx_ ? modbus_get_socket(ctx_) : -1;
    if (fd < 0)
        return;
    // A line that never goes quiet (a babbling device) still ends the wait.
    const Clock::time_point give_up = Clock::now() + 10 * std::max(quiet_for, std::chrono::milliseconds(100));
    unsigned char scrap[512];
    Clock::time_point quiet_since = Clock::now();
    while (Clock::now() < give_up) {
        if (quiet_for.count() > 0 && stopping_ && stopping_()) {
            // A reply may still be on its way: a line that did not go quiet
            // is closed rather than read, so that no late reply is taken
            // for the next request's while the host finishes its cycle.
            disconnect();
            return;
        }
        // Waited for in slices, so that a stop ends the wait within one.
        const auto quiet_left =
            quiet_for - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quiet_since);
        const auto slice = std::clamp(quiet_left, std::chrono::milliseconds(0), kWaitSlice);
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(slice.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (ready == 0 && quiet_left <= slice))
            break;
        if (ready == 0)
            continue;
        const ssize_t n = read(fd, scrap, sizeof scrap);
        if (n > 0) {
            discarded_ += n;
            quiet_since = Clock::now();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        disconnect();  // end of file or a hang-up: the other side is gone
        return;
    }
    modbus_flush(ctx_);
}

ModbusReply ModbusLink::fail(const std::string& what, int error, const std::string& detail)
{
    ModbusReply result;
    result.error = what + ": " + (detail.empty() ? std::string(modbus_strerror(error)) : detail);
    const Failure kind = classify(error);
    stats_.count_failure(kind);
    switch (kind) {
    case Failure::Busy:
        result.worth_retrying = true;
        break;
    case Failure::Exception:
        break;  // a proper answer: the line is in step
    case Failure::Timeout:
    case Failure::BadFrame:
        settle(quiet());
        result.worth_retrying = true;
        break;
    case Failure::LostLine:
    case Failure::CannotOpen:
        disconnect();
        next_attempt_ = Clock::now();  // reopen at the next exchange
        break;
    }
    last_exchange_end_ = Clock::now();
    return result;
}

ModbusReply ModbusLink::failed_exchange(const std::string& what, Clock::time_point sent, const AbandonFn& abandon,
                                        int error, const std::string& detail)
{
    if (error == ETIMEDOUT && abandon && abandon())
        return abandoned(what);
    stats_.count_exchange(Clock::now() - sent);
    return fail(what, error, detail);
}

ModbusReply ModbusLink::abandoned(const std::string& what)
{
    // Not the device's failure: nothing is counted. A reply may still be on
    // its way; the line is closed so that none is taken for another request.
    disconnect();
    ModbusReply result;
    result.error = what + ": " + kAbandonedText;
    return result;
}

ModbusReply ModbusLink::read_registers(int unit, int start, int count, const AbandonFn& abandon)
{
    ModbusReply result;
    if (!ensure_connected(result.error))
        return result;
    const std::string what = "read " + std::to_string(start) + "+" + std::to_string(count);
    const std::vector<std::uint8_t> pdu{MODBUS_FC_READ_HOLDING_REGISTERS, static_cast<std::uint8_t>(start >> 8),
                                        static_cast<std::uint8_t>(start & 0xFF), static_cast<std::uint8_t>(count >> 8),
                                        static_cast<std::uint8_t>(count & 0xFF)};
    std::vector<std::uint8_t> reply;
    if (auto failed = exchange(unit, pdu, what, reply, abandon))
        return *failed;
    if (reply[0] & kExceptionBit)
        return fail(what, MODBUS_ENOBASE + reply[1]);
    // The exchange checked the reply's length against the request; its
    // byte count is the device's own word for it.
    if (reply[1] != 2 * count)
        return fail(what, EMBBADDATA, "byte count " + std::to_string(reply[1]) + ", not " + std::to_string(2 * count));
    for (int i = 0; i < count; ++i)
        result.words.push_back(static_cast<std::uint16_t>((reply[2 + 2 * i] << 8) | reply[3 + 2 * i]));
    result.ok = true;
    return result;
}

ModbusReply ModbusLink::write(int unit, const std::vector<std::uint8_t>& pdu, const AbandonFn& abandon)
{
    ModbusReply result;
    if (!ensure_connected(result.error))
        return result;
    const std::string what = "write " + std::to_string((pdu[1] << 8) | pdu[2]);
    std::vector<std::uint8_t> reply;
    if (auto failed = exchange(unit, pdu, what, reply, abandon))
        return *failed;
    const int function = reply.size() > 1 ? reply[0] : 0;
    if (function & kExceptionBit) {
        stats_.count_failure(Failure::Exception);
        result.error = what + ": exception " + std::to_string(reply[1]);
        return result;
    }
    if (reply.size() < 5) {
        stats_.count_failure(Failure::BadFrame);
        result.error = what + ": short reply";
        return result;
    }
    const std::uint16_t fourth = static_cast<std::uint16_t>((reply[3] << 8) | reply[4]);
    if (function == MODBUS_FC_WRITE_SINGLE_REGISTER)
        result.words = {fourth};
    else
        result.words = {static_cast<std::uint16_t>(function), fourth};
    result.ok = true;
    return result;
}

std::optional<ModbusReply> ModbusLink::exchange(int unit, const std::vector<std::uint8_t>& pdu,
                                                const std::string& what, std::vector<std::uint8_t>& reply_pdu,
                                                const AbandonFn& abandon)
{
    wait_guard_gap();
    return settings_.kind == LinkSettings::Kind::Tcp ? tcp_exchange(unit, pdu, what, reply_pdu, abandon)
                                                     : rtu_exchange(unit, pdu, what, reply_pdu, abandon);
}

std::optional<ModbusReply> ModbusLink::rtu_exchange(int unit, const std::vector<std::uint8_t>& pdu,
                                                    const std::string& what, std::vector<std::uint8_t>& reply_pdu,
                                                    const AbandonFn& abandon)
{
    modbus_set_slave(ctx_, unit);
    std::vector<std::uint8_t> request{static_cast<std::uint8_t>(unit)};
    request.insert(request.end(), pdu.begin(), pdu.end());
    const Clock::time_point sent = Clock::now();
    const Clock::time_point deadline = sent + settings_.response_timeout;
    const auto failed = [&](int error, const std::string& detail = {}) {
        return failed_exchange(what, sent, abandon, error, detail);
    };
    if (modbus_send_raw_request(ctx_, request.data(), static_cast<int>(request.size())) < 0)
        return failed(errno);
    // The wait for the reply's first byte goes in slices, so that a host
    // whose stop grace has passed gives it up; once that byte is in,
    // libmodbus reads the frame to its end, its checksum checked.
    std::uint8_t adu[MODBUS_MAX_ADU_LENGTH];
    int length = -1;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || (abandon && abandon())) {
            errno = ETIMEDOUT;
            break;
        }
        set_timeout(ctx_, abandon ? std::min(left, kReplySlice) : left, modbus_set_response_timeout);
        length = modbus_receive_confirmation(ctx_, adu);
        if (length >= 0 || errno != ETIMEDOUT)
            break;
    }
    if (length < 0)
        return failed(errno);
    const int header = modbus_get_header_length(ctx_);
    if (length < header + 1 + kRtuChecksumBytes)
        return failed(EMBBADDATA, "a reply too short to be one");
    const auto pdu_bytes = static_cast<std::size_t>(length - header - kRtuChecksumBytes);
    const ReplyMismatch mismatch =
        rtu_mismatch(static_cast<std::uint8_t>(unit), pdu, adu[0], adu[header], pdu_bytes);
    if (!mismatch.field.empty()) {
        note_reply_check(unit, mismatch.field);
        return failed(EMBBADDATA, "a reply not for this request (" + mismatch.detail + ")");
    }
    reply_pdu.assign(adu + header, adu + length - kRtuChecksumBytes);
    stats_.count_exchange(Clock::now() - sent);
    last_exchange_end_ = Clock::now();
    note_reply_check(unit, {});
    return std::nullopt;
}

std::optional<ModbusReply> ModbusLink::tcp_exchange(int unit, const std::vector<std::uint8_t>& pdu,
                                                    const std::string& what, std::vector<std::uint8_t>& reply_pdu,
                                                    const AbandonFn& abandon)
{
    const int fd = modbus_get_socket(ctx_);
    const MbapHeader sent_header{next_transaction_++, kModbusProtocolId,
                                 static_cast<std::uint16_t>(kMbapUnitBytes + pdu.size()),
                                 static_cast<std::uint8_t>(unit)};
    const Clock::time_point sent = Clock::now();
    const Clock::time_point deadline = sent + settings_.response_timeout;
    const auto failed = [&](int error, const std::string& detail = {}) {
        return failed_exchange(what, sent, abandon, error, detail);
    };
    if (const int error = send_all(fd, mbap_frame(sent_header.transaction, sent_header.unit, pdu), deadline,
                                     abandon))
        return failed(error);
    // The header and the function first: they say how long the rest is.
    std::uint8_t head[kMbapHeaderBytes + 1];
    if (const int error = receive_exactly(fd, head, sizeof head, deadline, abandon))
        return failed(error);
    const MbapHeader got = parse_mbap_header(head);
    const ReplyMismatch mismatch = mbap_mismatch(sent_header, pdu, got, head[kMbapHeaderBytes]);
    if (!mismatch.field.empty()) {
        // Its registers are not what was asked for: counted and refused,
        // the rest of it thrown away with whatever follows.
        note_reply_check(unit, mismatch.field);
        return failed(EMBBADDATA, "a reply not for this request (" + mismatch.detail + ")");
    }
    reply_pdu.assign(1, head[kMbapHeaderBytes]);
    reply_pdu.resize(got.length - kMbapUnitBytes);
    if (const int error = receive_exactly(fd, reply_pdu.data() + 1, reply_pdu.size() - 1, deadline, abandon))
        return failed(error);
    stats_.count_exchange(Clock::now() - sent);
    last_exchange_end_ = Clock::now();
    note_reply_check(unit, {});
    return std::nullopt;
}

void ModbusLink::note_reply_check(int unit, const std::string& field)
{
    const auto it = refused_for_.find(unit);
    const std::string before = it == refused_for_.end() ? std::string() : it->second;
    if (field == before)
        return;
    const std::string who = "unit " + std::to_string(unit) + " on " + settings_.endpoint();
    if (field.empty()) {
        refused_for_.erase(it);
        notes_.push_back(who + ": replies match their requests again");
        return;
    }
    refused_for_[unit] = field;
    notes_.push_back(who + ": replies refused, their " + field +
                     " does not match the request; their data is not used");
}

std::vector<std::string> ModbusLink::take_notes()
{
    std::vector<std::string> taken;
    taken.swap(notes_);
    return taken;
}

ModbusReply ModbusLink::write_register(int unit, int address, std::uint16_t value, const AbandonFn& abandon)
{
    return write(unit, {MODBUS_FC_WRITE_SINGLE_REGISTER, static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value & 0xFF)},
                 abandon);
}

ModbusReply ModbusLink::write_registers(int unit, int address, const std::vector<std::uint16_t>& values,
                                        const AbandonFn& abandon)
{
    const auto count = static_cast<int>(values.size());
    std::vector<std::uint8_t> pdu{MODBUS_FC_WRITE_MULTIPLE_REGISTERS, static_cast<std::uint8_t>(address >> 8),
                                  static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(count >> 8),
                                  static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(2 * count)};
    for (std::uint16_t v : values) {
        pdu.push_back(static_cast<std::uint8_t>(v >> 8));
        pdu.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return write(unit, pdu, abandon);
}

}  // namespace xk83t_host
