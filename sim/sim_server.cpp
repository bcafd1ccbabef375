/*
 * Runs the simulated device as a Modbus slave. open() builds the two register mappings, the
 * capture socketpair, the optional log, and either an RTU context on a pseudo-terminal or a
 * listening TCP context; serve() then receives requests until the stop flag is set, so open() must
 * come first. Each request goes through handle(). handle() picks a fault action, refreshes the
 * register image from the plant model or the test pattern into both mappings, and has libmodbus
 * build the reply on a second context whose socket is one end of the socketpair. The reply bytes
 * can then be read back, altered and delayed before they reach the real peer. The model is shared
 * with edit_model() through model_mutex_, and signal_change() reaches handle() through the atomic
 * change flag.
 */
#include "sim_server.h"

#include <json/writer.h>

#include <algorithm>
#include <common/host_names.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace xk83t_sim {

namespace {

// Receive and select timeout in microseconds. It bounds how long a serve loop waits before it
// checks the stop flag again.
constexpr int kPollSliceUs = 200000;

std::runtime_error modbus_failure(const std::string& what)
{
    // Reads errno when the exception is built, so it must be called right after the failing
    // libmodbus call.
    return std::runtime_error(what + ": " + modbus_strerror(errno));
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t length, bool socket)
{
    while (length > 0) {
        // Sockets use send with MSG_NOSIGNAL so that a peer that has gone away yields an error
        // rather than SIGPIPE; the pseudo-terminal master is not a socket and takes plain write.
        const ssize_t n = socket ? send(fd, bytes, length, MSG_NOSIGNAL) : write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A partial write advances past the bytes that went out and loops for the rest.
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool is_write(int function)
{
    return function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// Modbus RTU's CRC-16 (polynomial 0xA001 reflected, start 0xFFFF), low
// byte first on the wire.
std::uint16_t rtu_crc(const std::uint8_t* bytes, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // Each input byte is shifted through eight times; the polynomial is XORed in whenever the
        // bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

std::string one_line(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

std::uint16_t pattern_word(int reg, long request)
{
    // 40503 is odd, so two requests less than 65536 apart always differ.
    const std::uint32_t r = static_cast<std::uint32_t>(reg) * 0x9E37u + 0x5BD1u;
    const std::uint32_t n = static_cast<std::uint32_t>(request) * 40503u;
    return static_cast<std::uint16_t>((r ^ n) & 0xFFFFu);
}

std::atomic<bool> SimServer::change_signalled_{false};

SimServer::SimServer(ServerSettings settings, FaultSettings faults, PlantModel model)
    : settings_(std::move(settings)), faults_(faults), model_(std::move(model)), last_advance_(Clock::now())
{
}

SimServer::~SimServer()
{
    for (int fd : clients_)
        close(fd);
    if (listen_fd_ >= 0)
        close(listen_fd_);
    for (int fd : capture_fds_)
        if (fd >= 0)
            close(fd);
    if (capture_)
        modbus_free(capture_);
    if (ctx_)
        modbus_free(ctx_);
    if (measurement_map_)
        modbus_mapping_free(measurement_map_);
    if (state_map_)
        modbus_mapping_free(state_map_);
    if (!settings_.link_path.empty())
        unlink(settings_.link_path.c_str());
}

std::string SimServer::open()
{
    // Each mapping holds only holding registers, starting at its area's first address. A request's
    // address is then indexed relative to the area.
    measurement_map_ = modbus_mapping_new_start_address(0, 0, 0, 0, kMeasurementArea.first, kMeasurementArea.count, 0, 0);
    state_map_ = modbus_mapping_new_start_address(0, 0, 0, 0, kStateArea.first, kStateArea.count, 0, 0);
    if (!measurement_map_ || !state_map_)
        throw modbus_failure("register map");
    // libmodbus writes replies for the capture context into capture_fds_[0]; captured_frame()
    // reads them back from capture_fds_[1].
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, capture_fds_) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    if (!settings_.log_path.empty()) {
        log_.open(settings_.log_path, std::ios::out | std::ios::trunc);
        if (!log_)
            throw std::runtime_error("cannot write the log " + settings_.log_path);
    }

    std::string endpoint;
    if (settings_.transport == ServerSettings::Transport::Rtu) {
        // The capture context is never connected. Only its socket is replaced below, so it serves
        // solely to frame replies with the same transport's header and checksum as ctx_.
        pty_ = std::make_unique<PtyPair>();
        ctx_ = modbus_new_rtu(pty_->slave_path().c_str(), settings_.baud, settings_.parity, 8, settings_.stop_bits);
        capture_ = modbus_new_rtu("/dev/null", settings_.baud, settings_.parity, 8, settings_.stop_bits);
        if (!ctx_ || !capture_)
            throw modbus_failure("RTU context");
        modbus_set_slave(ctx_, settings_.unit);
        modbus_set_slave(capture_, settings_.unit);
        // The master side of the pseudo-terminal is the slave's line; a master program opens the
        // slave path returned here.
        modbus_set_socket(ctx_, pty_->master_fd());
        endpoint = pty_->slave_path();
        if (!settings_.link_path.empty()) {
            unlink(settings_.link_path.c_str());
            if (symlink(endpoint.c_str(), settings_.link_path.c_str()) != 0)
                throw std::runtime_error("cannot link " + settings_.link_path + ": " + std::strerror(errno));
        }
    } else {
        // The capture context is never connected. Only its socket is replaced below, so it serves
        // solely to frame replies with the same transport's header and checksum as ctx_.
        ctx_ = modbus_new_tcp_pi(settings_.tcp_address.c_str(), std::to_string(settings_.tcp_port).c_str());
        capture_ = modbus_new_tcp("127.0.0.1", 502);
        if (!ctx_ || !capture_)
            throw modbus_failure("TCP context");
        // Backlog of 8 pending connections.
        listen_fd_ = modbus_tcp_pi_listen(ctx_, 8);
        if (listen_fd_ < 0)
            throw modbus_failure("listen on " +
                                 xk83t_tools::host_port_text(settings_.tcp_address, settings_.tcp_port));
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        // With tcp_port 0 the kernel picks the port, so the endpoint reports the port actually
        // bound, read from whichever address family the socket has.
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
        const in_port_t port = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port;
        endpoint = xk83t_tools::host_port_text(settings_.tcp_address, ntohs(port));
    }
    // Makes modbus_receive give up after one poll slice with ETIMEDOUT, so serve_rtu sees the stop
    // flag at least every 200 ms.
    modbus_set_indication_timeout(ctx_, 0, kPollSliceUs);
    modbus_set_socket(capture_, capture_fds_[0]);
    return endpoint;
}

void SimServer::serve(const std::atomic<bool>& stop)
{
    if (settings_.transport == ServerSettings::Transport::Rtu)
        serve_rtu(stop);
    else
        serve_tcp(stop);
}

void SimServer::serve_rtu(const std::atomic<bool>& stop)
{
    std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stop.load()) {
        // A timeout, a bad CRC or bad data simply loops again. On RTU, libmodbus skips requests
        // for other slaves before they reach here.
        const int rc = modbus_receive(ctx_, request);
        if (rc > 0) {
            handle(pty_->master_fd(), request, rc);
        } else if (rc < 0 && errno != ETIMEDOUT && errno != EMBBADCRC && errno != EMBBADDATA) {
            // A line error that repeats at once (no master attached, say):
            // do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void SimServer::serve_tcp(const std::atomic<bool>& stop)
{
    std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop.load()) {
        // select overwrites the set, so it is rebuilt each pass from the listener and every client
        // still open.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listen_fd_, &readable);
        int highest = listen_fd_;
        for (int fd : clients_) {
            FD_SET(fd, &readable);
            highest = std::max(highest, fd);
        }
        timeval slice{0, kPollSliceUs};
        const int ready = select(highest + 1, &readable, nullptr, nullptr, &slice);
        if (ready <= 0)
            continue;
        if (FD_ISSET(listen_fd_, &readable)) {
            // A failed accept is ignored and the next pass tries again.
            const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients_.push_back(client);
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (!FD_ISSET(*it, &readable)) {
                ++it;
                continue;
            }
            // One context is shared by all clients, so its socket is pointed at this client before
            // each receive.
            modbus_set_socket(ctx_, *it);
            const int rc = modbus_receive(ctx_, request);
            if (rc > 0)
                handle(*it, request, rc);
            // EMBBADDATA keeps the connection. Any other receive error closes and drops the
            // client, and erase returns the next element so the loop does not skip one. A result
            // of 0 also keeps it.
            if (rc < 0 && errno != EMBBADDATA) {
                close(*it);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void SimServer::refresh_image(long request)
{
    // Pattern mode ignores the model and fills every register of each area from the request
    // number, so each reply is new even when frozen.
    if (settings_.pattern) {
        for (const RegisterArea& area : kAreas)
            for (int r = area.first; r < area.first + area.count; ++r)
                image_.put(r, pattern_word(r, request));
        return;
    }
    // The model may be edited from another thread through edit_model().
    std::lock_guard<std::mutex> lock(model_mutex_);
    const Clock::time_point now = Clock::now();
    // The model advances by the steady-clock seconds since the previous refresh. last_advance_ is
    // reset even when frozen, so time spent frozen is never replayed later.
    if (!settings_.frozen)
        model_.advance(std::chrono::duration<double>(now - last_advance_).count());
    last_advance_ = now;
    model_.write(image_);
}

std::vector<std::uint8_t> SimServer::build_reply(const std::uint8_t* request, int length, modbus_mapping_t* mapping)
{
    // modbus_reply returns the byte count it wrote into the capture socket, or -1;
    // captured_frame() turns that into the bytes themselves.
    return captured_frame(modbus_reply(capture_, request, length, mapping));
}

std::vector<std::uint8_t> SimServer::build_exception(const std::uint8_t* request, unsigned exception)
{
    return captured_frame(modbus_reply_exception(capture_, request, exception));
}

void SimServer::falsify_echo(std::vector<std::uint8_t>& frame) const
{
    // Both write replies end their PDU with the echoed 16-bit field: the
    // value (function 6) or the register count (function 16).
    const bool rtu = settings_.transport == ServerSettings::Transport::Rtu;
    constexpr std::size_t kCrcBytes = 2;
    // An RTU frame ends with a 2-byte CRC and a TCP frame has none, so the PDU's last byte sits
    // just before the CRC or at the end.
    const std::size_t pdu_end = frame.size() - (rtu ? kCrcBytes : 0);
    // Flipping the lowest bit of the echo's low byte changes it by one: a single-register write of
    // 412 (0x019C) is echoed as 413, a 2-register write as a count of 3.
    frame[pdu_end - 1] ^= 0x01;
    if (rtu) {
        // The CRC is recomputed over address and PDU and stored low byte first, so only the echo
        // is wrong, not the checksum.
        const std::uint16_t crc = rtu_crc(frame.data(), pdu_end);
        frame[pdu_end] = static_cast<std::uint8_t>(crc & 0xFF);
        frame[pdu_end + 1] = static_cast<std::uint8_t>(crc >> 8);
    }
}

// What libmodbus wrote for the capture context, read back from its pipe.
std::vector<std::uint8_t> SimServer::captured_frame(int size)
{
    // A failed build (size -1) gives an empty frame.
    std::vector<std::uint8_t> frame(size > 0 ? static_cast<std::size_t>(size) : 0);
    std::size_t got = 0;
    while (got < frame.size()) {
        const ssize_t n = read(capture_fds_[1], frame.data() + got, frame.size() - got);
        // End of data or a read error stops the loop, and the frame is cut to what arrived.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    frame.resize(got);
    return frame;
}

void SimServer::corrupt(std::vector<std::uint8_t>& frame) const
{
    // Frames of fewer than 3 bytes are passed through unchanged.
    if (frame.size() < 3)
        return;
    if (settings_.transport == ServerSettings::Transport::Rtu)
        frame[frame.size() - 3] ^= 0x10;  // a flipped data bit: the CRC no longer matches
    else
        frame[0] ^= 0x5A;  // TCP carries no checksum: a foreign transaction id stands for the damage
}

void SimServer::misframe(std::vector<std::uint8_t>& frame, FaultAction action) const
{
    // The MBAP header: transaction id, protocol id, length (2 bytes each,
    // high byte first), unit id.
    constexpr std::size_t kProtocolAt = 2, kLengthAt = 4, kUnitAt = 6, kHeaderBytes = 7;
    constexpr int kLargestUnit = 247;
    if (settings_.transport != ServerSettings::Transport::Tcp || frame.size() < kHeaderBytes)
        return;
    if (action == FaultAction::WrongUnit) {
        // The result always differs from the configured unit in 1..247: unit 1 becomes 2, unit 247
        // becomes 1.
        frame[kUnitAt] = static_cast<std::uint8_t>(settings_.unit % kLargestUnit + 1);
    } else if (action == FaultAction::WrongProtocol) {
        frame[kProtocolAt] = 0;
        frame[kProtocolAt + 1] = 1;
    } else if (action == FaultAction::WrongLength) {
        // The length field is raised by 2 over what was built; 0x0006 becomes 0x0008.
        const int length = ((frame[kLengthAt] << 8) | frame[kLengthAt + 1]) + 2;
        frame[kLengthAt] = static_cast<std::uint8_t>(length >> 8);
        frame[kLengthAt + 1] = static_cast<std::uint8_t>(length & 0xFF);
    }
}

SimServer::Clock::duration SimServer::line_time(std::size_t bytes) const
{
    if (settings_.transport != ServerSettings::Transport::Rtu || !settings_.line_time || settings_.baud <= 0)
        return Clock::duration::zero();
    // Bits per character: start bit, 8 data bits, an optional parity bit, and the stop bits.
    const int bits = 1 + 8 + (settings_.parity == 'N' ? 0 : 1) + settings_.stop_bits;
    // The 3.5 extra characters stand for the RTU inter-frame gap. At 9600 baud, no parity and 1
    // stop bit, a 2-register read (8-byte request, 9-byte reply) gives (17 + 3.5) × 10 / 9600 ≈
    // 21.4 ms.
    const double seconds = (static_cast<double>(bytes) + 3.5) * bits / settings_.baud;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void SimServer::handle(int fd, const std::uint8_t* request, int length)
{
    // Numbers every request received, whatever its unit or fate; it is the number the fault plan
    // and the pattern see.
    const long n = ++requests_;
    // The header is 1 byte (slave address) on RTU and 7 (MBAP) on TCP, so the function code always
    // follows it.
    const int header = modbus_get_header_length(ctx_);
    const int function = request[header];
    const int address = (request[header + 1] << 8) | request[header + 2];
    const bool counted = function == MODBUS_FC_READ_HOLDING_REGISTERS || function == MODBUS_FC_READ_INPUT_REGISTERS ||
                         function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    // Functions 3, 4 and 16 carry a register count after the address; any other, such as 6, counts
    // as one register.
    const int count = counted ? ((request[header + 3] << 8) | request[header + 4]) : 1;
    const bool tcp = settings_.transport == ServerSettings::Transport::Tcp;

    Json::Value entry(Json::objectValue);
    entry["n"] = static_cast<Json::Int64>(n);
    entry["function"] = function;
    entry["start"] = address;
    entry["count"] = count;

    // exchange clears the flag while reading it, so one signal pins the on_signal registers only
    // once.
    if (change_signalled_.exchange(false) && !settings_.on_signal.empty()) {
        std::lock_guard<std::mutex> lock(model_mutex_);
        for (const auto& [reg, value] : settings_.on_signal)
            model_.pin(reg, value);
        entry["changed"] = true;
    }
    entry["at_us"] = static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());

    // On RTU libmodbus already passes over requests for other slaves.
    const int unit = tcp ? request[header - 1] : settings_.unit;
    // When a second unit is set, the configured unit is always served without faults. The second
    // unit's requests go through the fault plan on their own counter, starting at 1. Requests for
    // any other unit are dropped and logged as "other unit".
    const bool second = settings_.second_unit > 0 && unit == settings_.second_unit;
    const bool for_us = unit == settings_.unit || second;
    if (tcp)
        entry["unit"] = unit;
    FaultAction action = FaultAction::Drop;
    if (second)
        action = faults_.decide(++second_requests_, Clock::now());
    else if (for_us)
        action = settings_.second_unit > 0 ? FaultAction::Serve : faults_.decide(n, Clock::now());
    entry["action"] = for_us ? action_name(action) : "other unit";

    // The exception is sent instead of any reply, without refreshing the image or touching the
    // model.
    if (action == FaultAction::Exception) {
        const std::vector<std::uint8_t> frame = build_exception(request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        entry["exception"] = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
        std::this_thread::sleep_for(line_time(static_cast<std::size_t>(length) + frame.size()));
        write_all(fd, frame.data(), frame.size(), tcp);
    } else if (action == FaultAction::Serve || action == FaultAction::Corrupt || action == FaultAction::Delay ||
               action == FaultAction::WrongUnit || action == FaultAction::WrongProtocol ||
               action == FaultAction::WrongLength) {
        // Every other action, Drop and Stall among them, skips both branches, so no reply is
        // written and the request is only logged.
        std::vector<std::uint8_t> frame;
        refresh_image(n);
        // Both mappings are reloaded from the image before each reply. A write that is not pinned
        // into the model is therefore lost at the next request.
        std::copy(image_.measurements(), image_.measurements() + kMeasurementArea.count, measurement_map_->tab_registers);
        std::copy(image_.states(), image_.states() + kStateArea.count, state_map_->tab_registers);
        // A request starting in the state area is served from the state mapping, any other from
        // the measurement mapping.
        modbus_mapping_t* mapping = kStateArea.contains(address) ? state_map_ : measurement_map_;
        // Writes are checked against writable() before libmodbus sees them, so a refused run
        // changes no register, not even in part.
        if (is_write(function) && !writable(address, count))
            frame = build_exception(request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        else
            frame = build_reply(request, length, mapping);

        // Only function 3 replies have their words logged; a function 4 reply is logged without
        // them.
        if (frame.size() > static_cast<std::size_t>(header + 1)) {
            const int answered = frame[header];
            if (answered & 0x80) {
                entry["exception"] = frame[header + 1];
            } else if (answered == MODBUS_FC_READ_HOLDING_REGISTERS) {
                Json::Value words(Json::arrayValue);
                for (int i = 0; i < frame[header + 1] / 2; ++i)
                    words.append((frame[header + 2 + 2 * i] << 8) | frame[header + 3 + 2 * i]);
                entry["words"] = words;
            } else if (is_write(answered)) {
                // Each written register is pinned in the model, so the refresh before the next
                // request keeps the written value. Pinning comes before falsify_echo, so only the
                // reply's echo is wrong, never the stored value.
                std::lock_guard<std::mutex> lock(model_mutex_);
                modbus_mapping_t* written = kStateArea.contains(address) ? state_map_ : measurement_map_;
                for (int r = address; r < address + count; ++r)
                    model_.pin(r, written->tab_registers[r - written->start_registers]);
                if (settings_.write_echo_wrong) {
                    falsify_echo(frame);
                    entry["echo"] = "wrong";
                }
            }
        }
        // Corruption and misframing act on the finished frame, after the log entry has been filled
        // from the undamaged reply.
        if (action == FaultAction::Corrupt)
            corrupt(frame);
        misframe(frame, action);
        // The wait covers both the request and the reply, as on a real line at the configured
        // speed; a Delay action adds the plan's delay on top.
        Clock::duration wait = line_time(static_cast<std::size_t>(length) + frame.size());
        if (action == FaultAction::Delay)
            wait += faults_.delay();
        std::this_thread::sleep_for(wait);
        write_all(fd, frame.data(), frame.size(), tcp);
    }

    if (settings_.verbose)
        std::cerr << "xk83t-sim: #" << n << " function " << function << " " << address << "+" << count << " "
                  << entry["action"].asString() << std::endl;
    // Each request becomes one compact JSON line, written only when a log path was given.
    if (log_.is_open())
        log_ << one_line(entry) << std::endl;
}

}  // namespace xk83t_sim
