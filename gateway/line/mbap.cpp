/*
 * Builds the Modbus TCP request frame and checks a reply's header against the request that it
 * answers. mbap_frame writes big-endian words, and parse_mbap_header reads them back from the same
 * offsets. expected_reply_pdu_bytes works out, from the request's function and register count, how
 * long the answering PDU must be. mbap_mismatch and rtu_mismatch both rely on that size and report
 * the first field that disagrees, or an empty field when every field agrees.
 */
#include "mbap.h"

#include <modbus/modbus.h>

namespace xk83t_host {

namespace {

// Function, byte count, then two bytes a register.
constexpr std::size_t kReadReplyFixedBytes = 2;
// Function, address, then the value (single) or the count (multiple).
constexpr std::size_t kWriteReplyPduBytes = 5;
// Function, address (2), count (2) in a read request.
constexpr std::size_t kReadRequestPduBytes = 5;

std::uint16_t word_at(const std::uint8_t* bytes)
{
    // Big-endian: the bytes 0x01, 0x2C give 300.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void put_word(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::string asked(unsigned got, unsigned wanted)
{
    return std::to_string(got) + ", not " + std::to_string(wanted);
}

}  // namespace

std::vector<std::uint8_t> mbap_frame(std::uint16_t transaction, std::uint8_t unit,
                                     const std::vector<std::uint8_t>& pdu)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(kMbapHeaderBytes + pdu.size());
    put_word(frame, transaction);
    put_word(frame, kModbusProtocolId);
    // The length counts the unit id plus the PDU, so a 5-byte read PDU gives 6.
    put_word(frame, static_cast<std::uint16_t>(kMbapUnitBytes + pdu.size()));
    frame.push_back(unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

MbapHeader parse_mbap_header(const std::uint8_t* bytes)
{
    return {word_at(bytes), word_at(bytes + 2), word_at(bytes + 4), bytes[6]};
}

std::size_t expected_reply_pdu_bytes(const std::vector<std::uint8_t>& request_pdu, std::uint8_t answered)
{
    if (request_pdu.empty())
        return 0;
    const std::uint8_t function = request_pdu[0];
    // The exception form is tested first, so for function 0x03 an answered 0x83 expects 2 bytes,
    // whatever the request asked for.
    if (answered == (function | kExceptionBit))
        return kExceptionPduBytes;
    if (answered != function)
        return 0;
    switch (function) {
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
        if (request_pdu.size() < kReadRequestPduBytes)
            return 0;
        // The register count sits at request bytes 3 and 4, so a read of 10 registers expects 2 +
        // 20 = 22 bytes.
        return kReadReplyFixedBytes + 2u * word_at(request_pdu.data() + 3);
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        // Both writes echo the address, then a value or a count, so the size stays at 5 however
        // many registers were written.
        return kWriteReplyPduBytes;
    default:
        return 0;
    }
}

ReplyMismatch mbap_mismatch(const MbapHeader& sent, const std::vector<std::uint8_t>& request_pdu,
                            const MbapHeader& got, std::uint8_t answered)
{
    // Checks run in this order and return at the first mismatch, so field names one fault even
    // when several fields disagree.
    if (got.transaction != sent.transaction)
        return {"transaction id", "transaction id " + asked(got.transaction, sent.transaction)};
    if (got.protocol != kModbusProtocolId)
        return {"protocol id", "protocol id " + asked(got.protocol, kModbusProtocolId)};
    if (got.unit != sent.unit)
        return {"unit id", "unit id " + asked(got.unit, sent.unit)};
    const std::size_t pdu_bytes = expected_reply_pdu_bytes(request_pdu, answered);
    // Zero covers both a wrong reply function and a function the host does not send; the request's
    // own function is reported, or 0 for an empty request.
    if (pdu_bytes == 0)
        return {"function", "function " + asked(answered, request_pdu.empty() ? 0u : request_pdu[0])};
    // For a read of 10 registers the length must be 1 + 22 = 23.
    if (got.length != kMbapUnitBytes + pdu_bytes)
        return {"length", "MBAP length " + asked(got.length, static_cast<unsigned>(kMbapUnitBytes + pdu_bytes))};
    return {};
}

ReplyMismatch rtu_mismatch(std::uint8_t slave, const std::vector<std::uint8_t>& request_pdu, std::uint8_t got_slave,
                           std::uint8_t answered, std::size_t reply_pdu_bytes)
{
    if (got_slave != slave)
        return {"slave id", "slave id " + asked(got_slave, slave)};
    const std::size_t pdu_bytes = expected_reply_pdu_bytes(request_pdu, answered);
    if (pdu_bytes == 0)
        return {"function", "function " + asked(answered, request_pdu.empty() ? 0u : request_pdu[0])};
    // An RTU frame has no length field, so the received PDU size is compared directly.
    if (reply_pdu_bytes != pdu_bytes)
        return {"length", "PDU length " +
                              asked(static_cast<unsigned>(reply_pdu_bytes), static_cast<unsigned>(pdu_bytes))};
    return {};
}

}  // namespace xk83t_host
