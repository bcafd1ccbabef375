// A display document read once per cycle gives what jsoncpp gives for the
// same text, member by member and bit by bit: the statistics, the energy
// and MQTT's payloads were made from jsoncpp's reading and must not move.

#include <history/minute_stats.h>
#include <mqtt/mqtt_messages.h>
#include <shared/document_reading.h>
#include <shared/json_text.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using xk83t_host::DocumentMember;
using xk83t_host::DocumentReading;

namespace {

std::string fixture_document()
{
    std::ifstream in(std::string(XK83T_TOOLS_FIXTURES) + "/display_document.json");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every control character, the characters JSON escapes, and some that it
// does not.
std::string awkward_strings()
{
    std::string members;
    for (int c = 1; c < 0x20; ++c) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        members += "\"c" + std::to_string(c) + "\":\"a" + escaped + "b\",";
    }
    return members + R"("quote":"say \"告警\"","slash":"a/b\\c","del":"\u007f","pair":"\ud83d\ude00",)"
                     R"("bmp":"\u544a\u8b66","nul":"a\u0000b","名称\n":"x",)";
}

void expect_as_jsoncpp_reads(const std::string& text)
{
    SCOPED_TRACE(text.substr(0, 200));
    Json::Value expected;
    try {
        expected = xk83t_host::parse_document_text(text);
    } catch (const Json::Exception&) {
        // jsoncpp throws where text nests deeper than it reads: no document.
    }
    const DocumentReading reading = xk83t_host::read_document(text);
    ASSERT_EQ(reading.is_object, expected.isObject());
    if (!expected.isObject()) {
        EXPECT_TRUE(reading.members.empty());
        EXPECT_TRUE(reading.numbers.empty());
        return;
    }
    const Json::Value::Members names = expected.getMemberNames();
    ASSERT_EQ(reading.members.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const DocumentMember& m = reading.members[i];
        const Json::Value& value = expected[names[i]];
        ASSERT_EQ(xk83t_host::signal_name(m.id), names[i]) << "member " << i << " out of jsoncpp's order";
        EXPECT_EQ(m.kind == DocumentMember::Kind::Real, value.type() == Json::realValue) << names[i];
        EXPECT_EQ(m.kind == DocumentMember::Kind::Text, value.type() == Json::stringValue) << names[i];
        // The same JSON value; a real written as short as it reads back the same.
        EXPECT_EQ(xk83t_host::json_of(reading, m), value.type() == Json::realValue
                                                        ? xk83t_host::shortest_json_number(value.asDouble())
                                                        : xk83t_host::compact_json(value))
            << names[i];
        if (m.kind == DocumentMember::Kind::Real) {
            const double read = xk83t_host::real_of(reading, m), wanted = value.asDouble();
            EXPECT_EQ(std::memcmp(&read, &wanted, sizeof read), 0)
                << names[i] << ": " << read << " is not jsoncpp's " << wanted << " to the bit";
        } else if (m.kind == DocumentMember::Kind::Text) {
            EXPECT_EQ(xk83t_host::text_of(reading, m), value.asString()) << names[i];
        }
    }
    const xk83t_host::Readings numbers = xk83t_host::numeric_members(expected);
    ASSERT_EQ(reading.numbers.size(), numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(xk83t_host::signal_name(reading.numbers[i].first), xk83t_host::signal_name(numbers[i].first));
        EXPECT_EQ(std::memcmp(&reading.numbers[i].second, &numbers[i].second, sizeof(double)), 0)
            << xk83t_host::signal_name(numbers[i].first) << ": " << reading.numbers[i].second << " against "
            << numbers[i].second;
    }
}

TEST(DocumentReading, GivesWhatJsoncppGives)
{
    const std::string cases[] = {
        fixture_document(),
        "{" + awkward_strings() + R"("end":1})",
        // Numbers that a quick reading rounds wrong, whole numbers of every
        // width, and a whole number too wide for 64 bits (a real).
        R"({"a":0.1,"b":2.2250738585072011e-308,"c":9007199254740993.0,"d":1.7976931348623157e308,"e":5e-324,)"
        R"("f":0.30000000000000004,"g":-0.0,"h":1e2,"i":25.299999237060547,"j":53.51,"k":123456789012345678.9,)"
        R"("l":-2147483649,"m":4294967296,"n":18446744073709551615,"o":-9223372036854775808,)"
        R"("p":123456789012345678901234567890,"q":0,"r":-7,"s":7.0E-10})",
        // Nested members: objects in objects, arrays, their numbers named "outer.inner".
        R"({"AlertArray":{"z":1,"系统总告警状态":true,"a":{"y":2.5,"b":[1,{"x":3}]},"m":null},"list":[3.5,"t",[]],)"
        R"("flag":false,"none":null,"empty":{},"text":"正常"})",
        // Two members of one name: the later counts.
        R"({"A01电流":1.5,"A01电流":2.5,"x":"a","x":7})",
        // A comma before the end, and whatever follows the document, as jsoncpp takes them.
        R"({"a":1.5,"b":[1,2,],"c":{"d":1,},} trailing)",
        // The same names as the text before, then one of them another,
        // then others in another order: names are remembered by place from
        // one document to the next, never taken for the wrong ones.
        R"({"A01电流":1.5,"x":"a"})", R"({"A01电流":1.5,"x":"a"})", R"({"A01电压":1.5,"x":"a"})",
        R"({"x":"a","A01电压":2})", fixture_document(),
        // No document: jsoncpp reads nothing.
        "[1,2]", "5", "\"text\"", "", "garbage", R"({"a":)", R"({"a":NaN})",
        std::string(1200, '[') + std::string(1200, ']'),
        "{\"deep\":" + std::string(1200, '[') + std::string(1200, ']') + "}",
    };
    for (const std::string& text : cases)
        expect_as_jsoncpp_reads(text);
}

TEST(DocumentReading, FindsAStringMemberByName)
{
    const DocumentReading reading = xk83t_host::read_document(fixture_document());
    EXPECT_EQ(xk83t_host::string_member(reading, "A7开关告警状态"), std::optional<std::string_view>("告警"));
    EXPECT_EQ(xk83t_host::string_member(reading, "B48开关告警状态"), std::optional<std::string_view>("未启用"));
    EXPECT_EQ(xk83t_host::string_member(reading, "A01电流"), std::nullopt) << "a number is not a string";
    EXPECT_EQ(xk83t_host::string_member(reading, "A2开关告警状态"), std::nullopt) << "no such member";
}

// Two readings differ but in the member left out exactly when their
// fingerprints do: the host decides by it whether a document is news.
TEST(DocumentReading, TheFingerprintBesidesOneMemberSeesEveryOtherDifference)
{
    const std::vector<std::pair<std::string, std::string>> members{
        {"更新时间", R"("2024-3-5 8:0:0")"}, {"A01电流", "5.25"}, {"A1开关告警状态", R"("正常")"},
        {"n", "7"}, {"o", R"({"x":1})"}};
    // The members above with one given another JSON value, or left out.
    const auto document_with = [&](const std::string& name, const char* json) {
        std::string text;
        for (const auto& [member, value] : members) {
            if (member == name && !json)
                continue;
            text += (text.empty() ? "{" : ",") + ('"' + member + "\":") + (member == name ? json : value);
        }
        return text + "}";
    };
    struct Case {
        const char* what;
        const char* member;
        const char* json;  // null: left out
        bool same;
    };
    const Case cases[] = {
        {"the same text", "n", "7", true},
        {"only the clock moved", "更新时间", R"("2024-3-5 8:0:9")", true},
        {"a real in its last bit", "A01电流", "5.250000000000001", false},
        {"a real become a whole number", "A01电流", "5", false},
        {"a text", "A1开关告警状态", R"("告警")", false},
        {"a whole number", "n", "8", false},
        {"a nested object", "o", R"({"x":2})", false},
        {"a member gone", "o", nullptr, false},
    };
    const xk83t_host::SignalId clock = xk83t_host::signal_id("更新时间");
    const auto base_print = xk83t_host::fingerprint_besides(xk83t_host::read_document(document_with("", "")), clock);
    for (const Case& c : cases) {
        const std::string text = document_with(c.member, c.json);
        const DocumentReading reading = xk83t_host::read_document(text);
        ASSERT_TRUE(reading.is_object) << c.what << ": not a document: " << text;
        EXPECT_EQ(xk83t_host::fingerprint_besides(reading, clock) == base_print, c.same) << c.what << ": " << text;
    }
}

}  // namespace
