// A Modbus TCP reply's header against the request it answers: which field
// a reply fails on (a read of 3 registers from unit 5, transaction 0x1234;
// an RTU reply on the fields its frame has),
// and what the link does with one from another unit: a failed exchange,
// counted, said once, and said again when the replies match.

#include <line/mbap.h>
#include <line/modbus_link.h>

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace xk83t_host;

namespace {

// The PDU of a read of three holding registers starting at register 0x0010: function code, then
// start address and count, each high byte first. A reply to it carries a byte count of 6 and six
// data bytes.
const std::vector<std::uint8_t> kReadThree{MODBUS_FC_READ_HOLDING_REGISTERS, 0x00, 0x10, 0x00, 0x03};
// The header that request went out with: transaction 0x1234, unit 5, and a length of 6, which is
// the unit byte plus the five PDU bytes.
const MbapHeader kSent{0x1234, kModbusProtocolId, 6, 5};

// Each case's header and function code stand for a reply, and the expected field is the one
// mbap_mismatch should name, or empty for a match. Lengths are worked from the request. A normal
// reply is 1 + 2 + 6 = 9: unit, function and byte count, then six data bytes. An exception is 1 +
// 2 = 3: unit, function, exception code. A length of 3 with the plain function code is refused.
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
    // The case's name is streamed into a failing expectation, so the report says which reply
    // broke.
    for (const auto& c : cases)
        EXPECT_EQ(mbap_mismatch(kSent, kReadThree, c.got, c.function).field, c.field) << c.name;
}

// An RTU reply to the same read from slave 5: the fields its frame has.
TEST(RtuReply, TheSlaveTheFunctionAndTheLengthAreCheckedAgainstTheRequest)
{
    // RTU lengths count the PDU alone. A normal reply is 2 + 6: function, byte count and six data
    // bytes. An exception is 2: function and code. The write's echo is wrong in both function and
    // length, and the expected answer is the function.
    const struct {
        const char* name;
        std::uint8_t slave;
        std::uint8_t function;
        std::size_t pdu_bytes;
        const char* field;
    } cases[] = {
        {"the reply", 5, MODBUS_FC_READ_HOLDING_REGISTERS, 2 + 6, ""},
        {"an exception", 5, MODBUS_FC_READ_HOLDING_REGISTERS | kExceptionBit, 2, ""},
        {"another slave", 6, MODBUS_FC_READ_HOLDING_REGISTERS, 2 + 6, "slave id"},
        {"another function", 5, MODBUS_FC_READ_INPUT_REGISTERS, 2 + 6, "function"},
        {"a write's echo", 5, MODBUS_FC_WRITE_SINGLE_REGISTER, 5, "function"},
        {"registers missing", 5, MODBUS_FC_READ_HOLDING_REGISTERS, 2 + 4, "length"},
    };
    // Slave 5 is what was asked; the slave, function and PDU length come from the case.
    for (const auto& c : cases)
        EXPECT_EQ(rtu_mismatch(5, kReadThree, c.slave, c.function, c.pdu_bytes).field, c.field) << c.name;
}

// mbap_frame fills in the length itself: the unit bytes plus the five PDU bytes, so no caller
// computes it.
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

// A server that answers two reads of one register, the first from another
// unit, the second as it should.
class TwoReplies {
public:
    // Binding to loopback with a zeroed port lets the system choose a free port, which getsockname
    // reads back, so no fixed port is needed. Any failure throws before the serving thread is
    // started.
    TwoReplies()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // join waits until serve has answered its one client and closed it; only then is the listener
    // closed.
    ~TwoReplies()
    {
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    // Serves one connection and two exchanges. Each request is read as a full header plus five PDU
    // bytes, the size of a one-register read. Each is answered with the transaction it carried,
    // its unit id raised by the offset, and a PDU holding one register, 0x1234, with byte count 2.
    void serve()
    {
        const int client = accept(listener_, nullptr, nullptr);
        // Offset 1 comes first: the first read, sent to unit 5, is answered as if from unit 6, and
        // the second is answered from unit 5.
        for (const std::uint8_t unit_offset : {1, 0}) {
            std::uint8_t request[kMbapHeaderBytes + 5];
            std::size_t got = 0;
            // TCP may deliver the request in pieces, so reading repeats until all of it is in.
            while (got < sizeof request) {
                const ssize_t n = read(client, request + got, sizeof request - got);
                // Zero means the client closed the connection, and a negative value is an error;
                // either way nothing more is read.
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            const MbapHeader asked = parse_mbap_header(request);
            std::vector<std::uint8_t> reply =
                mbap_frame(asked.transaction, static_cast<std::uint8_t>(asked.unit + unit_offset),
                           {MODBUS_FC_READ_HOLDING_REGISTERS, 2, 0x12, 0x34});
            // A short or failed write ends serving; the client is still closed below.
            if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                break;
        }
        close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    // Runs serve and is started last in the constructor, once the port is known.
    std::thread thread_;
};

// Both reads go over one link and one connection. The first shows a reply from the wrong unit
// refused whole: not ok, no registers kept, the error naming both units, one BadFrame failure
// counted and one note. The second, correct reply is accepted and brings exactly one note, saying
// replies match again.
TEST(MbapReply, AReplyFromAnotherUnitIsAFailedExchangeCountedAndSaidOnce)
{
    TwoReplies server;
    LinkSettings settings;
    settings.kind = LinkSettings::Kind::Tcp;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.quiet = std::chrono::milliseconds(50);
    ModbusLink link(settings);

    const ModbusReply refused = link.read_registers(5, 0, 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.words.empty()) << "a refused reply's registers were kept";
    EXPECT_NE(refused.error.find("unit id 6, not 5"), std::string::npos) << refused.error;
    // Failures are counted per kind, indexed by LinkFailure.
    EXPECT_EQ(link.stats().failures[static_cast<std::size_t>(LinkFailure::BadFrame)], 1u);
    // The second take_notes below expects only the recovery note, not the refusal again.
    const std::vector<std::string> refusing = link.take_notes();
    ASSERT_EQ(refusing.size(), 1u);
    EXPECT_NE(refusing[0].find("unit 5 on tcp:127.0.0.1:"), std::string::npos) << refusing[0];
    EXPECT_NE(refusing[0].find("replies refused, their unit id does not match"), std::string::npos) << refusing[0];

    const ModbusReply read = link.read_registers(5, 0, 1);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.words, std::vector<std::uint16_t>{0x1234});
    const std::vector<std::string> matching = link.take_notes();
    ASSERT_EQ(matching.size(), 1u);
    EXPECT_NE(matching[0].find("replies match their requests again"), std::string::npos) << matching[0];
}

}  // namespace
