// What the host publishes, without a broker: which values a cycle sends
// (changed ones, beyond their dead band, or all of them after a
// connection), the state layout's whole picture and changes, and the alarm
// event's payload field by field.

#include <mqtt/mqtt_messages.h>
#include <mqtt/state_picture.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

using xk83t_host::PublishedValues;

namespace {

Json::Value json_of(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors << " in " << text;
    return root;
}

xk83t_host::DocumentReading reading_of(const std::string& text)
{
    xk83t_host::DocumentReading reading = xk83t_host::read_document(text);
    EXPECT_TRUE(reading.is_object) << text;
    return reading;
}

// "name=text" for each member handed on (jsoncpp hands them on sorted by
// name; the order carries no promise).
std::set<std::string> handed_on(PublishedValues& values, const std::string& document, bool all,
                                const std::map<std::string, double>& dead_bands)
{
    std::set<std::string> out;
    values.publish_changes(reading_of(document), dead_bands, all, [&](xk83t_host::SignalId id, const std::string& text) {
        out.insert(xk83t_host::signal_name(id) + "=" + text);
        return true;
    });
    return out;
}

std::set<std::string> words(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.insert(word);
    return out;
}

// A member's dead band from its name, or from the end of its name: one
// entry per quantity covers every feeder.
TEST(MqttValues, ADeadBandNamesAMemberOrTheEndOfMembersNames)
{
    const xk83t_host::DeadBands bands(std::map<std::string, double>{
        {"*电流", 0.1}, {"*负载比", 1.0}, {"*电流负载比", 0.5}, {"A01电流", 0.3}, {"*", 0.01}});
    const struct {
        const char* member;
        double band;
    } cases[] = {
        {"A02电流", 0.1},        // its ending
        {"A路进线-电流", 0.1},   // an incomer's too
        {"A01电流", 0.3},        // its name wins over its ending
        {"B48电流负载比", 0.5},  // the longer ending wins
        {"A01电压", 0.01},       // "*": every member
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(bands.of(xk83t_host::signal_id(c.member)), c.band) << c.member;
    // Asked again: the same band, found once.
    EXPECT_DOUBLE_EQ(bands.of(xk83t_host::signal_id("A01电流")), 0.3);

    const xk83t_host::DeadBands currents(std::map<std::string, double>{{"*电流", 0.1}});
    EXPECT_DOUBLE_EQ(currents.of(xk83t_host::signal_id("A01电流负载比")), 0) << "an ending matches the whole end";
    EXPECT_DOUBLE_EQ(xk83t_host::DeadBands().of(xk83t_host::signal_id("A01电流")), 0);

    // Through a cycle: the feeders' currents by their ending.
    PublishedValues values;
    handed_on(values, R"({"A01电流":5.0,"A02电流":6.0,"A01电压":53.5})", false, {{"*电流", 0.25}});
    EXPECT_EQ(handed_on(values, R"({"A01电流":5.125,"A02电流":6.5,"A01电压":53.5})", false, {{"*电流", 0.25}}),
              words("A02电流=6.5"));
}

// One device's documents, cycle after cycle, and what each cycle sends.
// The dead band of 电压甲 is 0.1; the others have none. Reals go as short
// as they read back the same, on the values topics as on the others.
TEST(MqttValues, ACycleSendsWhatChangedBeyondItsDeadBandAndEverythingAfterAConnection)
{
    struct Cycle {
        const char* what;
        const char* document;
        bool all;  // a new connection
        const char* sent;
    };
    const Cycle cycles[] = {
        {"first sight: everything", R"({"电压甲":53.5,"电流乙":1.25,"状态丙":"正常","次数丁":3})", false,
         R"(电压甲=53.5 电流乙=1.25 状态丙="正常" 次数丁=3)"},
        {"nothing changed: nothing", R"({"电压甲":53.5,"电流乙":1.25,"状态丙":"正常","次数丁":3})", false, ""},
        {"within the dead band: nothing", R"({"电压甲":53.5625,"电流乙":1.25,"状态丙":"正常","次数丁":3})", false,
         ""},
        {"beyond it: sent", R"({"电压甲":53.75,"电流乙":1.25,"状态丙":"正常","次数丁":3})", false, "电压甲=53.75"},
        {"within the band of the value last sent", R"({"电压甲":53.6875,"电流乙":1.25,"状态丙":"正常","次数丁":3})",
         false, ""},
        {"beyond the value last sent, though not the last document's",
         R"({"电压甲":53.625,"电流乙":1.25,"状态丙":"正常","次数丁":3})", false, "电压甲=53.625"},
        {"no dead band: the least change is sent", R"({"电压甲":53.625,"电流乙":1.2578125,"状态丙":"正常","次数丁":3})",
         false, "电流乙=1.2578125"},
        {"text and whole numbers when they change",
         R"({"电压甲":53.625,"电流乙":1.2578125,"状态丙":"告警","次数丁":4})", false, R"(状态丙="告警" 次数丁=4)"},
        {"reals that binary cannot hold exactly: as short as they read back the same",
         R"({"电压甲":53.44,"电流乙":0.29,"状态丙":"告警","次数丁":4})", false, "电压甲=53.44 电流乙=0.29"},
        {"a new connection: everything, changed or not",
         R"({"电压甲":53.625,"电流乙":1.2578125,"状态丙":"告警","次数丁":4})", true,
         R"(电压甲=53.625 电流乙=1.2578125 状态丙="告警" 次数丁=4)"},
        {"a member that turns from number to text",
         R"({"电压甲":"无效值","电流乙":1.2578125,"状态丙":"告警","次数丁":4})", false, R"(电压甲="无效值")"},
    };
    PublishedValues values;
    const std::map<std::string, double> dead_bands{{"电压甲", 0.1}};
    for (const Cycle& c : cycles)
        EXPECT_EQ(handed_on(values, c.document, c.all, dead_bands), words(c.sent)) << c.what;
}

// After a reconnection with no newer document, every value goes again as
// it went: reals as short as they read back the same.
TEST(MqttValues, EverythingAgainIsWrittenAsItWasSent)
{
    PublishedValues values;
    handed_on(values, R"({"电流乙":0.29,"电压甲":53.0,"状态丙":"正常","次数丁":3})", false, {});
    std::set<std::string> again;
    values.publish_everything([&](xk83t_host::SignalId id, const std::string& text) {
        again.insert(xk83t_host::signal_name(id) + "=" + text);
        return true;
    });
    EXPECT_EQ(again, words(R"(电流乙=0.29 电压甲=53.0 状态丙="正常" 次数丁=3)"));
}

// The state layout over a device's cycles: after each, what a subscriber
// that joins now reads (the whole picture as last sent, then the changes
// over it) is every member's value as last published, and the changes
// carry what moved since the whole picture, not only this cycle's. The dead
// band of 电压甲 is 0.1.
TEST(MqttState, TheWholePictureAndItsChangesAreEveryMembersLatestValue)
{
    struct Cycle {
        const char* what;
        const char* document;
        bool whole;           // the whole picture goes out after this cycle
        const char* changes;  // the members the changes carry then
        const char* latest;   // what a late subscriber reads
    };
    const Cycle cycles[] = {
        {"first sight: the whole picture", R"({"电压甲":53.5,"电流乙":1.25,"状态丙":"正常"})", true, "",
         R"(电压甲=53.5 电流乙=1.25 状态丙="正常")"},
        {"within the dead band: no change", R"({"电压甲":53.5625,"电流乙":1.25,"状态丙":"正常"})", false, "",
         R"(电压甲=53.5 电流乙=1.25 状态丙="正常")"},
        {"one moves", R"({"电压甲":53.5625,"电流乙":1.5,"状态丙":"正常"})", false, "电流乙",
         R"(电压甲=53.5 电流乙=1.5 状态丙="正常")"},
        {"another moves: both stay in the changes", R"({"电压甲":53.5625,"电流乙":1.5,"状态丙":"告警"})", false,
         "电流乙 状态丙", R"(电压甲=53.5 电流乙=1.5 状态丙="告警")"},
        {"the first moves back: still carried, at its new value", R"({"电压甲":53.75,"电流乙":1.25,"状态丙":"告警"})",
         false, "电压甲 电流乙 状态丙", R"(电压甲=53.75 电流乙=1.25 状态丙="告警")"},
        {"the whole picture again: the changes start over", R"({"电压甲":53.75,"电流乙":1.25,"状态丙":"告警"})",
         true, "", R"(电压甲=53.75 电流乙=1.25 状态丙="告警")"},
        {"a member that was not there", R"({"电压甲":53.75,"电流乙":1.25,"状态丙":"告警","次数丁":4})", false,
         "次数丁", R"(电压甲=53.75 电流乙=1.25 状态丙="告警" 次数丁=4)"},
    };
    xk83t_host::StatePicture picture;
    const std::map<std::string, double> dead_bands{{"电压甲", 0.1}};
    std::string state;
    for (const Cycle& c : cycles) {
        picture.take(reading_of(c.document), dead_bands);
        if (c.whole) {
            state = picture.whole("T");
            picture.start_over();
        }
        const Json::Value changes = json_of(picture.changes("T"));
        std::set<std::string> carried;
        for (const std::string& name : changes.getMemberNames())
            if (name != "time")
                carried.insert(name);
        EXPECT_EQ(carried, words(c.changes)) << c.what;
        EXPECT_EQ(changes["time"].asString(), "T") << c.what;
        Json::Value late = json_of(state);
        for (const std::string& name : changes.getMemberNames())
            late[name] = changes[name];
        std::set<std::string> read;
        for (const std::string& name : late.getMemberNames())
            if (name != "time")
                read.insert(name + "=" + xk83t_host::compact_json(late[name]));
        EXPECT_EQ(read, words(c.latest)) << c.what;
    }
}

// A whole real keeps its ".0": a member is a real whatever its value.
TEST(MqttState, NumbersGoAsShortAsTheyReadBackTheSameAndRealsStayReals)
{
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{0.29, "0.29"}, Case{53.44, "53.44"}, Case{1e-7, "1e-07"}, Case{250000.0, "250000.0"},
                          Case{-2.0, "-2.0"}, Case{1e300, "1e+300"},
                          Case{-3.5, "-3.5"}, Case{0.1 + 0.2, "0.30000000000000004"}}) {
        EXPECT_EQ(xk83t_host::shortest_json_number(c.value), c.text);
        EXPECT_EQ(std::strtod(xk83t_host::shortest_json_number(c.value).c_str(), nullptr), c.value) << c.text;
    }
    EXPECT_EQ(xk83t_host::shortest_json_number(std::numeric_limits<double>::infinity()), "null");
}

// The document goes as the same JSON values in about half the text: names
// as UTF-8, reals short but still reals, everything else as it was.
TEST(MqttDocument, ThePayloadIsTheSameJsonWrittenShort)
{
    struct Case {
        const char* what;
        const char* text;
        const char* payload;
    };
    for (const Case& c : {
             Case{"names as UTF-8", R"({"A01\u7535\u538b":53.43})", R"({"A01电压":53.43})"},
             Case{"reals as short as read back", R"({"a":0.27300000000000002,"b":5.0999999999999996})",
                  R"({"a":0.273,"b":5.1})"},
             Case{"a whole real stays a real", R"({"e":1075.0,"f":-2.0,"g":1e300})",
                  R"({"e":1075.0,"f":-2.0,"g":1e+300})"},
             Case{"integers, texts, nesting, spaces", R"({ "n": 7, "s": "\u6b63\u5e38", "l": [1, {"t": true}, null] })",
                  R"({"n":7,"s":"正常","l":[1,{"t":true},null]})"},
             Case{"what must stay escaped", R"({"q":"a\"b\\c\nd\u0001"})", R"({"q":"a\"b\\c\nd\u0001"})"},
             Case{"not JSON: as it is", R"({"a":1,)", R"({"a":1,)"},
             Case{"two documents: as it is", R"({"a":1}{"b":2})", R"({"a":1}{"b":2})"},
         }) {
        const std::string payload = xk83t_host::document_payload(c.text);
        EXPECT_EQ(payload, c.payload) << c.what;
    }
}

// A broker that falls behind takes some members of a cycle: those not
// taken count as unsent and go with the next cycle; publish_everything
// gives each member as last sent.
TEST(MqttValues, MembersNotTakenGoWithTheNextCycle)
{
    PublishedValues values;
    const std::string document = R"({"温度戊":21.5,"湿度己":40.25,"状态庚":"正常"})";
    int room = 1;
    std::string taken;
    const auto publish = [&](xk83t_host::SignalId id, const std::string& text) {
        if (room == 0)
            return false;
        --room;
        taken += xk83t_host::signal_name(id) + "=" + text + " ";
        return true;
    };
    EXPECT_FALSE(values.publish_changes(reading_of(document), {}, false, publish));
    const std::string first = taken;
    room = 10;
    taken.clear();
    EXPECT_TRUE(values.publish_changes(reading_of(document), {}, false, publish));
    EXPECT_EQ(words(first + taken), words("温度戊=21.5 湿度己=40.25 状态庚=\"正常\""))
        << "the members the broker did not take go next, and only those: " << first << "then " << taken;

    std::map<std::string, std::string> last;
    EXPECT_TRUE(values.publish_everything([&](xk83t_host::SignalId id, const std::string& text) {
        last[xk83t_host::signal_name(id)] = text;
        return true;
    }));
    EXPECT_EQ(last, (std::map<std::string, std::string>{{"温度戊", "21.5"}, {"湿度己", "40.25"}, {"状态庚", "\"正常\""}}));
}

// Time zone of the gateway for the payloads' times; restored afterwards.
class GatewayTimeZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        setenv("TZ", "CST-8", 1);  // UTC+8, no daylight saving, no tz database needed
        tzset();
    }
    void TearDown() override
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(GatewayTimeZone, AnAlarmEventCarriesEveryFieldASubscriberReads)
{
    using Kind = xk83t_host::AlarmEvent::Kind;
    struct Case {
        xk83t_host::AlarmEvent event;
        const char* payload;
    };
    // 2024-03-05 08:00:00 +08:00
    const std::time_t at = 1709596800;
    const Case cases[] = {
        {{Kind::Raised, 1, "0418101001", 2, {"A路进线-电压", "57.7999992", "A路进线电压过高"}, 7, at},
         R"({"seq":7,"time":"2024-03-05T08:00:00+08:00","kind":"raise","id":"0418101001","name":"A路进线-电压","value":"57.7999992","text":"A路进线电压过高","level":2})"},
        {{Kind::Cleared, 1, "0418101001", 2, {"A路进线-电压", "53.5", "恢复"}, 8, at + 61},
         R"({"seq":8,"time":"2024-03-05T08:01:01+08:00","kind":"clear","id":"0418101001","name":"A路进线-电压","value":"53.5","text":"恢复","level":2})"},
        {{Kind::Report, 1, "0418201001", 3, {"41.2"}, 9, at},
         R"({"seq":9,"time":"2024-03-05T08:00:00+08:00","kind":"report","id":"0418201001","name":"","value":"41.2","text":"","level":3})"},
    };
    for (const Case& c : cases) {
        const Json::Value got = json_of(xk83t_host::alarm_event_payload(c.event, c.event.at));
        const Json::Value want = json_of(c.payload);
        for (const char* field : {"seq", "time", "kind", "id", "name", "value", "text", "level"})
            EXPECT_EQ(xk83t_host::compact_json(got[field]), xk83t_host::compact_json(want[field]))
                << "field " << field << " of " << c.payload;
        EXPECT_EQ(got.getMemberNames(), want.getMemberNames()) << c.payload;
    }
}

}  // namespace

// A request topic names its device as the gateway writes the id and in no
// other spelling: a broker's access list that grants P/1/write/set alone
// must not be passed by P/01/write/set.
TEST(MqttTopics, ARequestNamesItsDeviceOnlyAsTheGatewayWritesItsId)
{
    const xk83t_host::MqttTopics topics{"plant/xk83t"};
    const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
        {"plant/xk83t/1/write/set", 1u},
        {"plant/xk83t/0/write/set", 0u},
        {"plant/xk83t/4294967295/write/set", 4294967295u},
        {"plant/xk83t/01/write/set", std::nullopt},
        {"plant/xk83t/00/write/set", std::nullopt},
        {"plant/xk83t/4294967296/write/set", std::nullopt},
        {"plant/xk83t/+1/write/set", std::nullopt},
        {"plant/xk83t/1a/write/set", std::nullopt},
        {"plant/xk83t//write/set", std::nullopt},
        {"plant/xk83t/1/2/write/set", std::nullopt},
        {"other/xk83t/1/write/set", std::nullopt},
        {"plant/xk83t/1/write/sets", std::nullopt},
    };
    for (const auto& [topic, id] : cases)
        EXPECT_EQ(topics.device_named(topic, xk83t_host::kWriteSetTopic), id) << topic;
}
