// A Modbus TCP reply's header against the request it answers: which field
// a reply fails on, read of 3 registers from unit 5, transaction 0x1234.

#include <line/mbap.h>

#include <modbus/modbus.h>

#include <gtest/gtest.h>

using namespace xk83t_host;

namespace {

const std::vector<std::uint8_t> kReadThree{MODBUS_FC_READ_HOLDING_REGISTERS, 0x00, 0x10, 0x00, 0x03};
const MbapHeader kSent{0x1234, kModbusProtocolId, 6, 5};

TEST(MbapReply, EveryFieldIsCheckedAgainstTheRequest)
{
    const struct {
        const char* name;
        MbapHeader got;
        std::uint8_t function;
        const char* field;  // "" for a reply that belongs to the request
    } cases[] = {
        {"the reply", {0x1234, 0, 1 + 2 + 6, 5}, MODBUS_FC_READ_HOLDING_REGISTERS, ""},
        {"an exception", {0x1234, 0, 1 + 2, 5}, MODBUS_FC_READ_HOLDING_REGISTERS | kExceptionBit, ""},
        {"another transaction", {0x1235, 0, 9, 5}, MODBUS_FC_READ_HOLDING_REGISTERS, "transaction id"},
        {"protocol 1", {0x1234, 1, 9, 5}, MODBUS_FC_READ_HOLDING_REGISTERS, "protocol id"},
        {"protocol 0x100", {0x1234, 0x100, 9, 5}, MODBUS_FC_READ_HOLDING_REGISTERS, "protocol id"},
        {"another unit", {0x1234, 0, 9, 6}, MODBUS_FC_READ_HOLDING_REGISTERS, "unit id"},
        {"another function", {0x1234, 0, 9, 5}, MODBUS_FC_READ_INPUT_REGISTERS, "function"},
        {"a length too long", {0x1234, 0, 11, 5}, MODBUS_FC_READ_HOLDING_REGISTERS, "length"},
        {"a length too short", {0x1234, 0, 7, 5}, MODBUS_FC_READ_HOLDING_REGISTERS, "length"},
        {"an exception's length on data", {0x1234, 0, 3, 5}, MODBUS_FC_READ_HOLDING_REGISTERS, "length"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mbap_mismatch(kSent, kReadThree, c.got, c.function).field, c.field) << c.name;
}

TEST(MbapReply, TheRequestFrameCarriesItsOwnLength)
{
    const std::vector<std::uint8_t> frame = mbap_frame(0x1234, 5, kReadThree);
    ASSERT_EQ(frame.size(), kMbapHeaderBytes + kReadThree.size());
    const MbapHeader header = parse_mbap_header(frame.data());
    EXPECT_EQ(header.transaction, 0x1234);
    EXPECT_EQ(header.protocol, kModbusProtocolId);
    EXPECT_EQ(header.length, kMbapUnitBytes + kReadThree.size());
    EXPECT_EQ(header.unit, 5);
}

}  // namespace
