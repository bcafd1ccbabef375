// The host's alarms on the document's switch and surge-protector states:
// raised with "告警", cleared with any other text, one event per change.

#include <alarm_table/state_alarms.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace xk83t_host;

namespace {

// The device the tests below check.
constexpr unsigned kDevice = 3;

std::vector<std::string> lines(AlarmTable& table)
{
    std::vector<std::string> out;
    for (const AlarmEvent& e : table.take_events(kDevice))
        out.push_back(e.line());
    return out;
}

// A cycle's string members, as the host checks them.
void check(AlarmTable& table, const std::map<std::string, std::string>& strings)
{
    for (const auto& [name, text] : strings)
        check_state_member(table, kDevice, name, text);
}

TEST(StateAlarms, FollowTheStateMembersOfEachCycle)
{
    std::map<std::string, std::string> document;
    document["A路进线开关告警状态"] = "告警";
    document["B路进线防雷器告警状态"] = "告警";
    document["A7开关告警状态"] = "告警";
    document["B12开关告警状态"] = "未启用";
    document["A路进线防雷器告警状态"] = "无效值";
    document["系统总告警状态"] = "告警";  // the plug-in's own, by its rules
    document["A07电流名称"] = "告警";     // a text, but not a state

    AlarmTable table;
    check(table, document);
    EXPECT_EQ(lines(table), (std::vector<std::string>{
                                "alarm raised   device 3  id A7开关告警状态  level 2  告警",
                                "alarm raised   device 3  id A路进线开关告警状态  level 2  告警",
                                "alarm raised   device 3  id B路进线防雷器告警状态  level 2  告警",
                            }));

    // Unchanged: nothing new. Then the switches recover.
    check(table, document);
    EXPECT_TRUE(lines(table).empty());
    document["A7开关告警状态"] = "正常";
    document["A路进线开关告警状态"] = "正常";
    check(table, document);
    EXPECT_EQ(lines(table), (std::vector<std::string>{
                                "alarm cleared  device 3  id A7开关告警状态  正常",
                                "alarm cleared  device 3  id A路进线开关告警状态  正常",
                            }));
    EXPECT_EQ(table.active(3).size(), 1u);
    EXPECT_TRUE(table.active(4).empty());
}

}  // namespace
