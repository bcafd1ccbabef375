/*
 * Checks how register words become an XK83T_Data_t: two consecutive registers read as one 32-bit
 * value with the first one high, status codes mapped to texts, and the byte placement of the
 * record's id and time stamp. The register plan tests check that xk83t::kRegisterPlan and
 * record_offset agree with each other and with the hand-typed layout tables, and that the
 * fixture's expected_record puts every block where those tables say. The polling tests build their
 * expected records with that same fixture, so they rest on this layout.
 */
#include "support/fixtures.h"
#include "support/layout_table.h"

#include <acquisition/record.h>
#include <acquisition/register_plan.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Places two words in host order, first register first, as they sit side by side in the record.
std::array<unsigned char, 4> pair_bytes(std::uint16_t hi, std::uint16_t lo)
{
    std::array<unsigned char, 4> bytes;
    std::memcpy(bytes.data(), &hi, 2);
    std::memcpy(bytes.data() + 2, &lo, 2);
    return bytes;
}

TEST(Record, TwoRegisterValuesPutTheFirstRegisterHigh)
{
    const auto bytes = pair_bytes(0x0001, 0x86A0);
    // 0x0001 × 65536 + 0x86A0 = 65536 + 34464 = 100000.
    EXPECT_EQ(xk83t::read_u32_pair(bytes.data()), 100000u);
    EXPECT_DOUBLE_EQ(xk83t::read_u32_pair(bytes.data()) / 100.0, 1000.0);
}

TEST(Record, SignedAndUnsignedReadingsOfTheSameRegisters)
{
    const auto bytes = pair_bytes(0xFFFF, 0xFC18);
    // 0xFFFFFC18 as two's complement is −1000; read unsigned it is 4294967296 − 1000.
    EXPECT_EQ(xk83t::read_s32_pair(bytes.data()), -1000);
    EXPECT_EQ(xk83t::read_u32_pair(bytes.data()), 4294966296u);
}

TEST(Record, StatusTexts)
{
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "正常"}, {1, "告警"}, {2, "未启用"}, {3, "无效值"}, {65535, "无效值"}};
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(xk83t::status_text(code), text) << code;
}

TEST(Record, NativeWordsAndStampBytes)
{
    XK83T_Data_t record{};
    record.data_id = 5;
    record.update_time.year = 2024;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    // The data id is stored low byte first, and the year 2024 as E8 07 at offset 2578, the start
    // of the stamp.
    EXPECT_EQ(bytes[0], 0x05);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2578], 0xE8);
    EXPECT_EQ(bytes[2579], 0x07);
}

TEST(RegisterPlan, CoversBothAreasInOrderWithoutGaps)
{
    const auto& plan = xk83t::kRegisterPlan;
    ASSERT_EQ(plan.size(), 41u);
    int registers = 0;
    // Each block must start where the previous one ended, except the jump to the second area at
    // 4096, where the first area must end exactly at 1184.
    for (std::size_t i = 1; i < plan.size(); ++i) {
        if (plan[i].start == 4096)
            EXPECT_EQ(plan[i - 1].start + plan[i - 1].count, 1184);
        else
            EXPECT_EQ(plan[i].start, plan[i - 1].start + plan[i - 1].count) << i;
    }
    for (const auto& block : plan) {
        registers += block.count;
        // No read asks for more than 36 registers.
        EXPECT_LE(block.count, 36);
        // Every block lands inside the record and before the time stamp.
        EXPECT_LE(xk83t::record_offset(block.start) + 2 * block.count, 2578u);
    }
    // 1287 registers take 2574 bytes, which after the 4-byte id ends exactly at 2578: offset is 4
    // + 2 × register in the first area (1183 → 2370), and the second area continues right after it
    // (4096 → 2372, 4198 → 2576).
    EXPECT_EQ(registers, 1287);
    EXPECT_EQ(xk83t::record_offset(1183), 2370u);
    EXPECT_EQ(xk83t::record_offset(4198), 2576u);
}

// The plan and the offsets the code computes, and the expected records the
// tests build from them, against the layout tables typed in by hand
// (support/layout_table.h).
TEST(RegisterPlan, MatchesTheLayoutTablesTypedInByHand)
{
    const auto& plan = xk83t::kRegisterPlan;
    // One table row per plan block, so a block added to either side fails here first.
    ASSERT_EQ(plan.size(), std::size(xk83t_test::kLayoutTable));
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const xk83t_test::LayoutRow& row = xk83t_test::kLayoutTable[i];
        SCOPED_TRACE("read " + std::to_string(i + 1) + " from register " + std::to_string(row.first_register));
        EXPECT_EQ(plan[i].start, row.first_register);
        EXPECT_EQ(plan[i].start + plan[i].count - 1, row.last_register);
        EXPECT_EQ(xk83t::record_offset(row.first_register), row.first_offset);
        EXPECT_EQ(xk83t::record_offset(row.last_register), row.last_offset);
    }
}

TEST(RegisterPlan, TheFixturesExpectedRecordPutsEveryBlockWhereTheTablesSay)
{
    const xk83t_test::RegisterImage image = xk83t_test::patterned_image(3);
    // An id with four distinct bytes shows that all of them land at offset 0.
    const std::vector<unsigned char> record = xk83t_test::expected_record(image, 0x01020304u);
    ASSERT_EQ(record.size(), 2585u);
    const auto word_at = [&record](unsigned offset) {
        std::uint16_t word;
        std::memcpy(&word, record.data() + offset, 2);
        return word;
    };
    std::uint32_t id;
    std::memcpy(&id, record.data(), 4);
    EXPECT_EQ(id, 0x01020304u);
    for (const xk83t_test::LayoutRow& row : xk83t_test::kLayoutTable) {
        SCOPED_TRACE("block from register " + std::to_string(row.first_register));
        EXPECT_EQ(word_at(row.first_offset), image.get(row.first_register));
        EXPECT_EQ(word_at(row.last_offset), image.get(row.last_register));
        // A zero word could equal an unfilled record by chance, so every checked register must
        // carry a nonzero value in the image.
        EXPECT_NE(image.get(row.first_register), 0) << "the image has no value for the register";
        EXPECT_NE(image.get(row.last_register), 0) << "the image has no value for the register";
    }
}

}  // namespace
