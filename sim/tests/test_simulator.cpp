// The simulator's plant, register map and fault plan.

#include <sim/fault_plan.h>
#include <sim/plant_model.h>
#include <sim/register_map.h>
#include <sim/sim_server.h>

#include <gtest/gtest.h>

#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace xk83t_sim;

namespace {

// Joins two consecutive registers into a 32-bit value, high word first.
std::uint32_t pair_at(const RegisterImage& image, int reg)
{
    return (std::uint32_t{image.get(reg)} << 16) | image.get(reg + 1);
}

TEST(PlantModel, A48VoltPlantWithinPlausibleRanges)
{
    PlantModel plant;
    RegisterImage image;
    plant.write(image);
    for (int side = 0; side < 2; ++side) {
        const int line = side == 0 ? reg::kLineA : reg::kLineB;
        // The line voltage is in hundredths of a volt; the plant is expected near 53.5 V.
        const double volts = pair_at(image, line_register(line, kLineVoltage)) / 100.0;
        EXPECT_NEAR(volts, 53.5, 0.3);
        double feeder_amps = 0;
        for (int n = 1; n <= 48; ++n)
            feeder_amps += pair_at(image, feeder_register(side, n, kFeederCurrent)) / 100.0;
        // Each line's current should match the sum of its 48 feeders' currents to within 0.5 A.
        EXPECT_NEAR(pair_at(image, line_register(line, kLineCurrent)) / 100.0, feeder_amps, 0.5);
        EXPECT_EQ(image.get(switch_register(side, 1)), 0);    // fitted: normal
        EXPECT_EQ(image.get(switch_register(side, 48)), 2);   // not fitted: not enabled
        EXPECT_EQ(pair_at(image, feeder_register(side, 48, kFeederCurrent)), 0u);
    }
    EXPECT_NEAR(image.get(reg::kTemperature) / 10.0, 25.3, 1.0);
    EXPECT_NEAR(image.get(reg::kHumidity) / 10.0, 45.0, 3.0);
    EXPECT_EQ(image.get(reg::kSysAlarm), 0);
}

TEST(PlantModel, EnergiesOnlyGrowAndValuesDrift)
{
    PlantModel plant;
    RegisterImage before, after;
    plant.write(before);
    // An hour of plant time. Energy counters must rise on fitted feeders, stay put on feeder 48
    // (not fitted), and currents must drift.
    plant.advance(3600);
    plant.write(after);
    for (int side = 0; side < 2; ++side) {
        const int line = side == 0 ? reg::kLineA : reg::kLineB;
        EXPECT_GT(pair_at(after, line_register(line, kLineEnergy)), pair_at(before, line_register(line, kLineEnergy)));
        EXPECT_GT(pair_at(after, feeder_register(side, 1, kFeederEnergy)),
                  pair_at(before, feeder_register(side, 1, kFeederEnergy)));
        // Feeders that are not fitted draw nothing.
        EXPECT_EQ(pair_at(after, feeder_register(side, 48, kFeederEnergy)),
                  pair_at(before, feeder_register(side, 48, kFeederEnergy)));
    }
    EXPECT_NE(pair_at(after, feeder_register(0, 1, kFeederCurrent)), pair_at(before, feeder_register(0, 1, kFeederCurrent)));
}

TEST(PlantModel, PinnedRegistersAndAlarms)
{
    PlantModel plant;
    // A pinned value overrides the model until it is unpinned; set_alarms raises the system alarm
    // and the switch and protection registers shown.
    plant.pin(reg::kTemperature, 999);
    plant.set_alarms(true);
    RegisterImage image;
    plant.write(image);
    EXPECT_EQ(image.get(reg::kTemperature), 999);
    EXPECT_EQ(image.get(reg::kSysAlarm), 1);
    EXPECT_EQ(image.get(reg::kLineASwitch), 1);
    EXPECT_EQ(image.get(reg::kLineBSpd), 1);
    EXPECT_EQ(image.get(switch_register(0, 7)), 1);
    EXPECT_EQ(image.get(switch_register(1, 12)), 1);
    plant.unpin(reg::kTemperature);
    plant.set_alarms(false);
    plant.write(image);
    EXPECT_NE(image.get(reg::kTemperature), 999);
    EXPECT_EQ(image.get(switch_register(0, 7)), 0);
}

TEST(RegisterMap, TwoAreasAndTheFeederOrder)
{
    // The two areas end at 1183 and 4198, with the gap between them outside the map.
    EXPECT_TRUE(in_map(0));
    EXPECT_TRUE(in_map(1183));
    EXPECT_FALSE(in_map(1184));
    EXPECT_FALSE(in_map(4095));
    EXPECT_TRUE(in_map(4096));
    EXPECT_TRUE(in_map(4198));
    EXPECT_FALSE(in_map(4199));
    // Groups alternate between the sides in runs of four.
    EXPECT_EQ(feeder_register(0, 12, kFeederVoltage), 32 + 36 * 3 + 4);
    EXPECT_EQ(feeder_register(1, 13, kFeederVoltage), 32 + 36 * 12);
    EXPECT_EQ(feeder_register(0, 25, kFeederCurrent), 32 + 36 * 16 + 6);
    EXPECT_EQ(switch_register(0, 25), reg::kSwitchA25);
    EXPECT_EQ(switch_register(1, 24), reg::kSwitchB1 + 23);
}

TEST(FaultPlan, EachFaultOnItsRequests)
{
    using Clock = FaultPlan::Clock;
    const Clock::time_point t0 = Clock::now();
    FaultSettings s;
    s.drop_every = 5;
    s.corrupt_every = 3;
    s.delay_ms = 100;
    s.delay_every = 4;
    FaultPlan plan(s);
    // Request 12 is a multiple of both 3 and 4 and expects Corrupt, so corrupt outranks delay.
    // Requests 5 and 10 expect Drop.
    const FaultAction expected[] = {FaultAction::Serve, FaultAction::Serve, FaultAction::Corrupt, FaultAction::Delay,
                                    FaultAction::Drop,  FaultAction::Corrupt, FaultAction::Serve, FaultAction::Delay,
                                    FaultAction::Corrupt, FaultAction::Drop, FaultAction::Serve, FaultAction::Corrupt};
    for (long n = 1; n <= 12; ++n)
        EXPECT_EQ(plan.decide(n, t0), expected[n - 1]) << n;
}

TEST(FaultPlan, StallLastsItsTimeThenNeverComesBack)
{
    using Clock = FaultPlan::Clock;
    const Clock::time_point t0 = Clock::now();
    FaultSettings s;
    s.stall_after = 2;
    s.stall_ms = 500;
    FaultPlan plan(s);
    EXPECT_EQ(plan.decide(1, t0), FaultAction::Serve);
    EXPECT_EQ(plan.decide(2, t0), FaultAction::Serve);
    // The stall starts at the first request after stall_after, and timing runs from that request's
    // time (10 ms). At 509 ms it still stalls; at 510 ms it serves again.
    EXPECT_EQ(plan.decide(3, t0 + std::chrono::milliseconds(10)), FaultAction::Stall);
    EXPECT_EQ(plan.decide(4, t0 + std::chrono::milliseconds(509)), FaultAction::Stall);
    EXPECT_EQ(plan.decide(5, t0 + std::chrono::milliseconds(510)), FaultAction::Serve);
    // Once over, the stall never returns, even for a time earlier than its end.
    EXPECT_EQ(plan.decide(6, t0 + std::chrono::milliseconds(10)), FaultAction::Serve);

    FaultSettings forever;
    forever.stall_after = 1;
    FaultPlan stuck(forever);
    stuck.decide(1, t0);
    // With stall_ms left at its default, the stall has not ended an hour later.
    EXPECT_EQ(stuck.decide(2, t0 + std::chrono::hours(1)), FaultAction::Stall);
}

TEST(Pattern, EveryReplyDiffersFromTheOneBefore)
{
    // Checks the first 2000 consecutive requests on registers from both areas, including each
    // area's first and last.
    for (int reg : {0, 32, 1183, 4096, 4198})
        for (long n = 1; n < 2000; ++n)
            ASSERT_NE(pattern_word(reg, n), pattern_word(reg, n + 1)) << reg << " " << n;
    EXPECT_NE(pattern_word(32, 7), pattern_word(68, 7));
}

// A simulator serving Modbus TCP on a thread, and a client on it that sees
// each reply's PDU as it came.
class ServedSimulator {
public:
    explicit ServedSimulator(bool echo_wrong = false)
    {
        ServerSettings settings;
        // Frozen, so values do not drift between a write and its read-back.
        settings.transport = ServerSettings::Transport::Tcp;
        settings.frozen = true;
        settings.write_echo_wrong = echo_wrong;
        server_ = std::make_unique<SimServer>(settings, FaultSettings{});
        const std::string endpoint = server_->open();
        // The server binds any free port, and the port is taken from the text after the last colon
        // of the endpoint.
        const std::string port = endpoint.substr(endpoint.rfind(':') + 1);
        thread_ = std::thread([this] { server_->serve(stop_); });
        client_ = modbus_new_tcp("127.0.0.1", std::stoi(port));
        modbus_set_slave(client_, 1);
        if (modbus_connect(client_) != 0)
            ADD_FAILURE() << "cannot connect to the simulator on " << endpoint;
    }
    ~ServedSimulator()
    {
        modbus_close(client_);
        modbus_free(client_);
        // The client is closed before the server stops; serve() notices the stop flag within one
        // 200 ms slice, so join returns.
        stop_.store(true);
        thread_.join();
    }

    // The reply's PDU (function code first) to this request PDU.
    std::vector<std::uint8_t> exchange(std::vector<std::uint8_t> pdu)
    {
        // modbus_send_raw_request takes the unit id followed by the PDU, and libmodbus adds the
        // MBAP header around them.
        pdu.insert(pdu.begin(), 1);  // unit id
        if (modbus_send_raw_request(client_, pdu.data(), static_cast<int>(pdu.size())) < 0)
            return {};
        std::uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
        const int length = modbus_receive_confirmation(client_, reply);
        constexpr int kMbapBytes = 7;
        // A reply no longer than the 7-byte MBAP header carries no PDU and is reported as empty.
        if (length <= kMbapBytes)
            return {};
        return std::vector<std::uint8_t>(reply + kMbapBytes, reply + length);
    }

    std::vector<std::uint16_t> read(int reg, int count)
    {
        std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
        // modbus_read_registers returns the number of registers read, so any shortfall or error is
        // a failure.
        if (modbus_read_registers(client_, reg, count, words.data()) != count)
            ADD_FAILURE() << "reading " << reg << "+" << count << ": " << modbus_strerror(errno);
        return words;
    }

private:
    std::unique_ptr<SimServer> server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    modbus_t* client_ = nullptr;
};

std::uint8_t high(int v)
{
    return static_cast<std::uint8_t>(v >> 8);
}
std::uint8_t low(int v)
{
    return static_cast<std::uint8_t>(v & 0xFF);
}

std::vector<std::uint8_t> write_one(int reg, int value)
{
    return {MODBUS_FC_WRITE_SINGLE_REGISTER, high(reg), low(reg), high(value), low(value)};
}

std::vector<std::uint8_t> write_many(int reg, const std::vector<int>& values)
{
    const int count = static_cast<int>(values.size());
    // The byte count field is twice the register count: {7, 8, 9} gives count 3 and byte count 6.
    std::vector<std::uint8_t> pdu{MODBUS_FC_WRITE_MULTIPLE_REGISTERS, high(reg), low(reg), high(count), low(count),
                                  static_cast<std::uint8_t>(2 * count)};
    for (int v : values) {
        pdu.push_back(high(v));
        pdu.push_back(low(v));
    }
    return pdu;
}

TEST(SimulatorWrites, WritableRegistersTakeTheValueAndEchoIt)
{
    ServedSimulator sim;
    // A single-register write's reply echoes the request PDU byte for byte.
    EXPECT_EQ(sim.exchange(write_one(reg::kTemperature, 412)), write_one(reg::kTemperature, 412));
    EXPECT_EQ(sim.read(reg::kTemperature, 1), std::vector<std::uint16_t>{412});

    // A multi-register write's reply echoes only the address and the count, here 3.
    const std::vector<std::uint8_t> echo{MODBUS_FC_WRITE_MULTIPLE_REGISTERS, high(reg::kSwitchA1),
                                         low(reg::kSwitchA1), 0, 3};
    EXPECT_EQ(sim.exchange(write_many(reg::kSwitchA1, {7, 8, 9})), echo);
    EXPECT_EQ(sim.read(reg::kSwitchA1, 3), (std::vector<std::uint16_t>{7, 8, 9}));
}

TEST(SimulatorWrites, WritesOutsideTheWritableRegistersAreRefusedWithException02)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
    };
    const Case cases[] = {
        {"a measurement", write_one(reg::kLineA, 1)},
        {"the hardware code", write_one(reg::kHwCode, 1)},
        {"outside the map", write_one(2000, 1)},
        {"several measurements", write_many(reg::kFirstFeederGroup, {1, 2})},
        {"a run that leaves the state area", write_many(reg::kHumidity, {1, 2})},
        {"a run that starts before it", write_many(kStateArea.first - 1, {1, 2})},
    };
    ServedSimulator sim;
    // Registers 0..39 are read before and after, so a refused write that changed any of them shows
    // up.
    const std::vector<std::uint16_t> before = sim.read(0, 40);
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> reply = sim.exchange(c.request);
        // An exception reply's PDU is 2 bytes: the function code with its high bit set, then the
        // exception code.
        ASSERT_EQ(reply.size(), 2u) << c.what;
        EXPECT_EQ(reply[0], c.request[0] | 0x80) << c.what;
        EXPECT_EQ(reply[1], MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS) << c.what;
    }
    EXPECT_EQ(sim.read(0, 40), before) << "a refused write changed a register";
    // The run starting at kHumidity must not have written its first register before being refused.
    EXPECT_NE(sim.read(reg::kHumidity, 1), std::vector<std::uint16_t>{1}) << "a refused run was carried out in part";
}

TEST(SimulatorWrites, WriteEchoWrongCarriesTheWriteOutButEchoesAnotherValue)
{
    ServedSimulator sim(true);
    const std::vector<std::uint8_t> one = sim.exchange(write_one(reg::kTemperature, 412));
    ASSERT_EQ(one.size(), 5u);
    // The echo differs from the request, yet the read-back shows that 412 was stored.
    EXPECT_NE(one, write_one(reg::kTemperature, 412));
    EXPECT_EQ(sim.read(reg::kTemperature, 1), std::vector<std::uint16_t>{412});

    const std::vector<std::uint8_t> many = sim.exchange(write_many(reg::kSwitchB1, {1, 1}));
    ASSERT_EQ(many.size(), 5u);
    EXPECT_EQ(many[0], MODBUS_FC_WRITE_MULTIPLE_REGISTERS);
    // The count is echoed wrong while both registers still hold 1.
    EXPECT_NE((many[3] << 8) | many[4], 2) << "the register count was echoed right";
    EXPECT_EQ(sim.read(reg::kSwitchB1, 2), (std::vector<std::uint16_t>{1, 1}));
}

}  // namespace
