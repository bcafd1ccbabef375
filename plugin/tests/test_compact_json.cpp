// The document writer must give exactly the bytes Json::FastWriter gives:
// hosts compare and store the 801 text. Checked on whole documents from
// random records, with members the rule lookups insert as null, and on the
// values a host could put into a document through its address.

#include "support/cache_cycle.h"
#include "support/manual_clock.h"
#include "support/recording_host.h"

#include <control/compact_json.h>
#include <device/xk83t.h>

#include <json/writer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace xk83t_test;

namespace {

std::string ours(const Json::Value& value, const xk83t::QuotedKeys& keys = {})
{
    std::string text;
    xk83t::append_compact_json(value, text, keys);
    return text;
}

std::string fast_writer(const Json::Value& value)
{
    return Json::FastWriter().write(value);
}

}  // namespace

TEST(CompactJson, WholeDocumentsFromRandomRecordsMatchTheFastWriter)
{
    ManualClock clock{"2024-03-05 07:04:08"};
    RecordingHost host;
    std::mt19937 random(20241212);
    for (int round = 0; round < 40; ++round) {
        XK83T device;
        if (round % 2 == 1)
            device.with_lock([](XK83T::Guarded& g) {
                g.ai_rule_map["规则里的信号"] = {"0418101001", "规则里的信号"};  // looked up, so inserted as null
                g.ai_rule_map["A01电压"] = {"0418101002", "A01电压"};
            });
        XK83T_Data_t record;
        auto* bytes = reinterpret_cast<unsigned char*>(&record);
        for (std::size_t i = 0; i < sizeof record; ++i)
            bytes[i] = static_cast<unsigned char>(random());
        ASSERT_EQ(complete_cycle(device, clock, record), 1);
        const std::string text = device.document_text();
        EXPECT_EQ(text, fast_writer(device.document())) << "round " << round;
    }
}

TEST(CompactJson, ValuesAHostCouldWriteMatchTheFastWriter)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Json::Value values(Json::arrayValue);
    for (double real : {0.0, -0.0, 1.0, 220.5, 25.299999237060547, 0.1, 1e-7, 1e16, 1e17, 123456789012345678.0,
                        -5.25e-300, 1.7976931348623157e308, 5e-324, nan, inf, -inf})
        values.append(real);
    values.append(Json::Value(std::numeric_limits<Json::Int64>::min()));
    values.append(Json::Value(std::numeric_limits<Json::UInt64>::max()));
    values.append(true);
    values.append(Json::Value());
    values.append(Json::Value(Json::stringValue));  // a text with no storage
    const std::string texts[] = {
        "plain", "quote\" back\\ slash/", std::string("\b\f\n\r\t\x01\x1f\x7f", 8), std::string("a\0b", 3),
        "正常", "\xf0\x9f\x98\x80",
        // malformed: stray continuation, cut short, overlong, surrogate, 5-byte lead
        "\x80", "\xe4\xb8", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80", "\xff\xfe"};
    for (const std::string& text : texts)
        values.append(Json::Value(text.data(), text.data() + text.size()));
    Json::Value object(Json::objectValue);
    object["nested"]["array"] = values;
    object[std::string("key\xe4\xb8", 5)] = 1;
    object[""] = Json::Value(Json::arrayValue);
    EXPECT_EQ(ours(values), fast_writer(values));
    EXPECT_EQ(ours(object), fast_writer(object));
}

TEST(CompactJson, LastingKeysAreFoundByAddressAmongOthers)
{
    static const std::string first = "A01电压";
    static const std::string second = "环境温度";
    const xk83t::QuotedKeys keys({first, second});
    Json::Value document;
    document[Json::StaticString(first.c_str())] = 1.5;
    document["A00 inserted by a lookup"];
    document["B between"] = "x";
    document[second] = 2.5;  // same bytes, not the lasting copy
    document["\xff after"] = 3;
    EXPECT_EQ(ours(document, keys), fast_writer(document));
    Json::Value without_first;
    without_first[Json::StaticString(second.c_str())] = 1;
    without_first["Z"] = 2;
    EXPECT_EQ(ours(without_first, keys), fast_writer(without_first));
}

TEST(CompactJson, RealsOfEveryScaleTheDocumentUsesMatchTheLibrary)
{
    std::mt19937_64 random(7);
    std::string text;
    const auto check = [&](double value) {
        text.clear();
        xk83t::append_real(text, value);
        ASSERT_EQ(text, Json::valueToString(value)) << value;
    };
    // Enough to meet every rounding case many times over, few enough for
    // the armhf run under emulation.
    for (int i = 0; i < 40000; ++i) {
        const auto raw = static_cast<std::uint32_t>(random());
        const auto signed_raw = static_cast<std::int32_t>(raw);
        for (double divisor : {10.0, 100.0, 1000.0})
            check(raw / divisor), check(signed_raw / divisor);
        check(static_cast<double>(static_cast<float>(raw & 0xFFFF) / 10.0f));
        // Anywhere in and around the range written without the general
        // conversion, halfway cases among them.
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 140) - 80);
        check(static_cast<double>(random() >> 11) * scale / 9007199254740992.0);
        check(std::ldexp(static_cast<double>((random() >> 11) | 1), static_cast<int>(random() % 70) - 64));
    }
    for (double edge : {0.001, 0.00099999999999999998, 9007199254740991.0, 9007199254740992.0, 1e15, 1e16, 0.5,
                        0.125, 1.0 / 3.0, 2.0 / 3.0, 999999.99999999995, 0.000244140625})
        check(edge), check(-edge);
}
