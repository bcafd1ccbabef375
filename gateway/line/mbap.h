#pragma once

// The MBAP header that frames every Modbus TCP request and reply, and the
// checks a reply passes before its data is believed: the transaction id of
// the request, protocol id 0, the unit asked, and a length that is the
// length of the answer to the request's function. A reply that fails one
// was meant for another request, another unit or another protocol, and its
// registers are nobody's. An RTU reply passes the same checks on the
// fields its frame has: the slave asked, and a function and length that
// answer the request's (its checksum libmodbus checks).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xk83t_host {

// Transaction id (2 bytes), protocol id (2), length (2), unit id (1).
constexpr std::size_t kMbapHeaderBytes = 7;
// The bytes the length field counts besides the PDU: the unit id.
constexpr std::size_t kMbapUnitBytes = 1;
constexpr std::uint16_t kModbusProtocolId = 0;
// A reply's function with this bit set is an exception: function, code.
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kExceptionPduBytes = 2;

struct MbapHeader {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = kModbusProtocolId;
    std::uint16_t length = 0;  // the bytes after the length field: the unit id and the PDU
    std::uint8_t unit = 0;
};

// The request's frame: the header, with its length set, then the PDU.
std::vector<std::uint8_t> mbap_frame(std::uint16_t transaction, std::uint8_t unit,
                                     const std::vector<std::uint8_t>& pdu);
// The header of a frame; bytes holds kMbapHeaderBytes at least.
MbapHeader parse_mbap_header(const std::uint8_t* bytes);

// The size of the PDU that answers request_pdu when the reply's function
// byte is answered: the function's own reply, or an exception. 0 when
// answered is neither, or the function is not one the host sends.
std::size_t expected_reply_pdu_bytes(const std::vector<std::uint8_t>& request_pdu, std::uint8_t answered);

struct ReplyMismatch {
    std::string field;   // which field: "transaction id", "protocol id", "unit id", "function", "length"
    std::string detail;  // what came and what was asked, for the log
};

// Empty field when the reply's header and function belong to the request.
ReplyMismatch mbap_mismatch(const MbapHeader& sent, const std::vector<std::uint8_t>& request_pdu,
                            const MbapHeader& got, std::uint8_t answered);
// The same for an RTU reply from slave got_slave whose PDU (from the
// function on, without the checksum) is reply_pdu_bytes long.
ReplyMismatch rtu_mismatch(std::uint8_t slave, const std::vector<std::uint8_t>& request_pdu, std::uint8_t got_slave,
                           std::uint8_t answered, std::size_t reply_pdu_bytes);

}  // namespace xk83t_host
