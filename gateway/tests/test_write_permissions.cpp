// The registers a device's entry lets an operator write, and the values.

#include <configuration/write_permissions.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace xk83t_host;

namespace {

Json::Value json(const std::string& text)
{
    Json::Value v;
    std::istringstream in(text);
    in >> v;
    return v;
}

// With no entries at all, whether a null value or an empty array, every register is refused: here
// register 4197 and register 0.
TEST(WritePermissions, NothingIsWritableUnlessListed)
{
    const WritePermissions none = write_permissions_of(Json::Value());
    EXPECT_EQ(none.refusal(4197, {1}), "register 4197 is not writable");
    EXPECT_EQ(write_permissions_of(json("[]")).refusal(0, {0}), "register 0 is not writable");
}

// A write covers start through start + count - 1, and each register is judged by its entry.
// "registers" is a span: [4101, 4148] covers 4101 to 4148. So 4147 with two values passes, while
// three values reach 4149 and are refused. 4110 with {0, 2} reaches 4111, whose value 2 is outside
// {0, 1}. An entry with neither bounds nor values, like 4096, takes any value.
TEST(WritePermissions, EachRegisterJudgedByItsEntry)
{
    const WritePermissions allowed = write_permissions_of(json(R"([
        {"register": 4197, "min": 100, "max": 600},
        {"registers": [4101, 4148], "values": [0, 1]},
        {"register": 4096}])"));
    const struct {
        int start;
        std::vector<std::uint16_t> values;
        std::optional<std::string> refusal;
    } cases[] = {
        {4197, {100}, std::nullopt},
        {4197, {600}, std::nullopt},
        {4197, {99}, "value 99 is not allowed for register 4197 (allowed: from 100 to 600)"},
        {4197, {601}, "value 601 is not allowed for register 4197 (allowed: from 100 to 600)"},
        {4101, {0, 1, 1}, std::nullopt},
        {4147, {1, 0}, std::nullopt},
        {4147, {1, 0, 0}, "register 4149 is not writable"},
        {4100, {0, 0}, "register 4100 is not writable"},
        {4110, {0, 2}, "value 2 is not allowed for register 4111 (allowed: 0, 1)"},
        {4096, {65535}, std::nullopt},
        {4096, {0}, std::nullopt},
        {4198, {1}, "register 4198 is not writable"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed.refusal(c.start, c.values), c.refusal) << c.start << " x" << c.values.size();
}

}  // namespace
