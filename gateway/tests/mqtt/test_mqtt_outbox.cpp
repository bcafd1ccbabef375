// The outbox's bounds and order, and the broker URL, without a broker.

#include "../e2e/e2e_support.h"

#include <mqtt/mqtt_outbox.h>
#include <configuration/mqtt_settings.h>
#include <history/compressed_blob.h>
#include <history/history_db.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sqlite3.h>

#include <sstream>

using xk83t_host::MqttOutbox;
using xk83t_host::OutboxEntry;
using xk83t_host::OutboxMessage;

namespace {

using Kind = OutboxMessage::Kind;

// In the trim test every payload is two bytes, so each row counts the three-byte topic plus two,
// five bytes, toward bytes(); the tests rely on equal rows to turn a byte bound into a count of
// messages.
OutboxEntry message(Kind kind, std::time_t at, std::string_view payload)
{
    // One topic for both kinds keeps every row the same size.
    return {at, kind, "p/1", payload};
}

// One cycle's messages, committed.
void store(MqttOutbox& outbox, const std::vector<OutboxEntry>& messages)
{
    // Adds gather in the cycle and reach the outbox only on commit(); the uncommitted-cycle test
    // shows a cycle destroyed without commit leaves neither rows nor counted bytes.
    xk83t_host::OutboxCycle cycle(outbox);
    for (const OutboxEntry& m : messages)
        cycle.add(m);
    cycle.commit();
}

// Asks for up to 1000 messages after 0, which covers every row these tests store, in the order
// they were stored.
std::vector<std::string> payloads(MqttOutbox& outbox)
{
    std::vector<std::string> all;
    for (const OutboxMessage& m : outbox.after(0, 1000))
        all.push_back(m.payload);
    return all;
}

TEST(MqttOutbox, KeepsOrderAcrossReopeningAndDropsOldestDocumentsBeforeEvents)
{
    xk83t_e2e::ScratchDir dir;
    const std::string path = dir.file("history.db");
    {
        MqttOutbox outbox(path);
        store(outbox, {message(Kind::Document, 100, "d1"), message(Kind::AlarmEvent, 100, "e1")});
        store(outbox, {message(Kind::Document, 101, "d2"), message(Kind::AlarmEvent, 101, "e2"),
                       message(Kind::Document, 102, "d3")});
    }
    MqttOutbox outbox(path);
    // Order holds across two cycles and a reopening of the same file: the second cycle's rows
    // follow the first's.
    ASSERT_EQ(payloads(outbox), (std::vector<std::string>{"d1", "e1", "d2", "e2", "d3"}));
    // Five rows of five bytes give bytes() 25, so each is 5 and each * 3 is a bound of 15 bytes,
    // room for three rows.
    const std::int64_t each = outbox.bytes() / 5;
    EXPECT_EQ(outbox.after(0, 10)[1].at, 100);

    // Room for three: the two oldest documents go, every event stays.
    auto drops = outbox.trim({each * 3, 1000}, 103);
    EXPECT_EQ(drops.documents, 2);
    EXPECT_EQ(drops.events, 0);
    EXPECT_EQ(payloads(outbox), (std::vector<std::string>{"e1", "e2", "d3"}));
    // Room for one: the last document, then the oldest event.
    drops = outbox.trim({each, 1000}, 103);
    EXPECT_EQ(drops.documents, 1);
    EXPECT_EQ(drops.events, 1);
    EXPECT_EQ(payloads(outbox), (std::vector<std::string>{"e2"}));
    // Too old, whatever the kind.
    drops = outbox.trim({each * 10, 10}, 112);
    EXPECT_EQ(drops.events, 1);
    EXPECT_EQ(outbox.count(), 0);
    EXPECT_EQ(outbox.bytes(), 0);
    // The age is looked at again a tenth of the bound later, not at once.
    store(outbox, {message(Kind::Document, 100, "d4")});
    EXPECT_EQ(outbox.trim({each * 10, 10}, 112).documents, 0) << "the age looked at twice in one second";
    EXPECT_EQ(outbox.trim({each * 10, 10}, 113).documents, 1) << "a message too old kept past a tenth of its bound";
    EXPECT_EQ(outbox.count(), 0);

    // Event numbers of a host without a history run on after a restart.
    EXPECT_EQ(outbox.next_event_seq(7), 1u);
    EXPECT_EQ(MqttOutbox(path).next_event_seq(7), 2u);
    EXPECT_EQ(outbox.next_event_seq(8), 1u);
}

TEST(MqttOutbox, ACycleLeftUncommittedLeavesNothing)
{
    xk83t_e2e::ScratchDir dir;
    const std::string path = dir.file("history.db");
    MqttOutbox outbox(path);
    store(outbox, {message(Kind::Document, 100, "d1")});
    const std::int64_t bytes = outbox.bytes();
    {
        xk83t_host::OutboxCycle cycle(outbox);
        cycle.add(message(Kind::AlarmEvent, 101, "e1"));
        cycle.add(message(Kind::Document, 101, "d2"));
    }  // gone, as when a cycle's storing throws half way
    EXPECT_EQ(payloads(outbox), (std::vector<std::string>{"d1"}));
    // The bytes count is left as it was, so nothing of the abandoned cycle was counted.
    EXPECT_EQ(outbox.bytes(), bytes);

    xk83t_host::OutboxCycle cycle(outbox);
    cycle.add(message(Kind::AlarmEvent, 102, "e2"));
    cycle.commit();
    MqttOutbox reopened(path);
    EXPECT_EQ(payloads(reopened), (std::vector<std::string>{"d1", "e2"}));
    // e2 has the same topic and a two-byte payload like d1, so one more row doubles the count.
    EXPECT_EQ(outbox.bytes(), 2 * bytes);
}

// A display document's kind of text: Chinese names, numbers that repeat.
std::string document_like_payload()
{
    // Forty feeders with two members each, their values repeating, give text that deflates well,
    // which the size check of the stored blob relies on.
    std::string text = "{";
    for (int feeder = 1; feeder <= 40; ++feeder)
        text += "\"A" + std::to_string(feeder) + "电流\":12.5,\"A" + std::to_string(feeder) + "开关状态\":\"闭合\",";
    text += "\"更新时间\":\"2026-08-20 10:15:00\"}";
    return text;
}

// storage_class holds sqlite3_column_type of the payload column, bytes its raw content, so a test
// can tell a text row from a blob.
struct StoredRow {
    int storage_class;
    std::string bytes;
};

std::vector<StoredRow> stored_rows(const std::string& path)
{
    xk83t_host::HistoryDb db(path);
    std::vector<StoredRow> rows;
    // Rows come back in id order, the order they were added; sqlite3_column_blob also hands back a
    // TEXT column's bytes unchanged.
    sqlite3_stmt* s = db.statement("SELECT payload FROM mqtt_outbox ORDER BY id");
    while (sqlite3_step(s) == SQLITE_ROW)
        rows.push_back({sqlite3_column_type(s, 0),
                        std::string(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(s, 0)))});
    sqlite3_reset(s);
    return rows;
}

TEST(MqttOutbox, KeepsAPayloadSentAtOnceAsItIsAndDeflatesOneThatWaits)
{
    xk83t_e2e::ScratchDir dir;
    const std::string path = dir.file("history.db");
    const std::string document = document_like_payload();
    std::int64_t counted = 0;
    {
        MqttOutbox outbox(path);
        OutboxEntry at_once = message(Kind::Document, 100, document);
        OutboxEntry waits = message(Kind::Document, 101, document);
        // Only this entry is marked Deflated; the other keeps its default and is stored as text.
        waits.stored_as = xk83t_host::OutboxPayload::Deflated;
        store(outbox, {at_once, waits});
        EXPECT_EQ(payloads(outbox), (std::vector<std::string>{document, document}));
        counted = outbox.bytes();
    }
    const auto rows = stored_rows(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].storage_class, SQLITE_TEXT) << "a payload sent at once is kept as it is";
    EXPECT_EQ(rows[0].bytes, document);
    EXPECT_EQ(rows[1].storage_class, SQLITE_BLOB) << "a payload that waits is deflated";
    // The deflated row must be under a quarter of the text's size.
    EXPECT_LT(rows[1].bytes.size() * 4, document.size());
    // The size counted as the rows were added is the size the file gives
    // when opened again, in bytes (the text's characters are fewer).
    const std::int64_t topics = 2 * 3;
    // bytes() counts each row's topic plus its payload as stored, the blob's deflated length and
    // the text's length in UTF-8 bytes, not the inflated or character size: 6 plus both stored
    // lengths.
    EXPECT_EQ(counted, topics + static_cast<std::int64_t>(rows[0].bytes.size() + rows[1].bytes.size()));
    // Reopening computes the same count from the rows on disk.
    EXPECT_EQ(MqttOutbox(path).bytes(), counted);
}

TEST(MqttOutbox, DeliversWhatAnEarlierHostStoredDeflated)
{
    // The table as earlier hosts wrote it: every payload deflated.
    xk83t_e2e::ScratchDir dir;
    const std::string path = dir.file("history.db");
    const std::string document = document_like_payload();
    {
        // Opening and closing an outbox creates the table that the raw insert below writes into.
        MqttOutbox created(path);
    }
    {
        xk83t_host::HistoryDb db(path);
        const auto deflated = xk83t_host::deflate_bytes(reinterpret_cast<const unsigned char*>(document.data()),
                                                        document.size(), xk83t_host::Deflate::Usual);
        sqlite3_stmt* s = db.statement(
            "INSERT INTO mqtt_outbox (at, kind, topic, payload) VALUES (100, 0, 'xk83t/1/document', ?)");
        // SQLITE_TRANSIENT has SQLite copy the buffer before the bind returns, so deflated need
        // not outlive the statement.
        sqlite3_bind_blob(s, 1, deflated.data(), static_cast<int>(deflated.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_reset(s);
    }
    MqttOutbox outbox(path);
    const auto waiting = outbox.after(0, 10);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].topic, "xk83t/1/document");
    // A blob row is inflated on reading and the caller gets the original text.
    EXPECT_EQ(waiting[0].payload, document);
}

TEST(MqttSettings, BrokerUrls)
{
    struct Case {
        const char* url;
        const char* host;  // nullptr: refused
        int port;
        bool tls;
    };
    // Without a port, mqtt takes 1883 and mqtts 8883; brackets come off an IPv6 host; a bare
    // trailing slash passes but a path, user info, a port of 0 or above 65535, another scheme or
    // no scheme at all is refused.
    const Case cases[] = {
        {"mqtt://127.0.0.1:1883", "127.0.0.1", 1883, false},
        {"mqtt://broker.local", "broker.local", 1883, false},
        {"mqtts://broker.local", "broker.local", 8883, true},
        {"mqtts://broker:9000/", "broker", 9000, true},
        {"mqtt://[::1]:1884", "::1", 1884, false},
        {"mqtt://[::1]", "::1", 1883, false},
        {"http://broker:1883", nullptr, 0, false},
        {"mqtt://", nullptr, 0, false},
        {"mqtt://broker:port", nullptr, 0, false},
        {"mqtt://broker:70000", nullptr, 0, false},
        {"mqtt://broker:0", nullptr, 0, false},
        {"mqtt://user@broker", nullptr, 0, false},
        {"mqtt://broker/topic", nullptr, 0, false},
        {"broker:1883", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        if (!c.host) {
            // Refusal is by std::invalid_argument, with the URL named in the failure message.
            EXPECT_THROW(xk83t_host::parse_mqtt_url(c.url), std::invalid_argument) << c.url;
            continue;
        }
        const auto broker = xk83t_host::parse_mqtt_url(c.url);
        EXPECT_EQ(broker.host, c.host) << c.url;
        EXPECT_EQ(broker.port, c.port) << c.url;
        EXPECT_EQ(broker.tls, c.tls) << c.url;
    }
}

// A parse error fails the test with the parser's messages, but whatever root holds is still
// returned so the caller's checks run.
Json::Value json_of(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    Json::Value root;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

TEST(MqttSettings, TheConfigurationsMqttObject)
{
    const auto s = xk83t_host::mqtt_settings_of(
        json_of(R"({"url":"mqtts://broker:9000","cafile":"ca.pem","client_id":"site-1","prefix":"plant",
                    "credentials":"/etc/creds","keepalive_s":30,"qos":0,"offline_after":5,"discovery":true,
                    "outbox":"out.db","outbox_max_mb":2,"outbox_max_hours":1.5,"dead_bands":{"A01电流":0.5},
                    "topics":"values","full_every_s":0,"discovery_form":"entity"})"),
        "/etc/xk83t/");
    EXPECT_EQ(s.broker.host, "broker");
    EXPECT_EQ(s.broker.port, 9000);
    EXPECT_TRUE(s.broker.tls);
    // A relative cafile and outbox are joined to the given directory; an absolute credentials path
    // is kept as it is.
    EXPECT_EQ(s.cafile, "/etc/xk83t/ca.pem");
    EXPECT_EQ(s.credentials, "/etc/creds");
    EXPECT_EQ(s.outbox, "/etc/xk83t/out.db");
    EXPECT_EQ(s.client_id, "site-1");
    EXPECT_EQ(s.prefix, "plant");
    EXPECT_EQ(s.keepalive_s, 30);
    EXPECT_EQ(s.qos, 0);
    EXPECT_EQ(s.offline_after, 5);
    EXPECT_TRUE(s.discovery);
    // outbox_max_mb of 2 becomes 2097152 bytes.
    EXPECT_EQ(s.outbox_max_bytes, 2 * 1024 * 1024);
    EXPECT_DOUBLE_EQ(s.outbox_max_hours, 1.5);
    EXPECT_DOUBLE_EQ(s.dead_bands.at("A01电流"), 0.5);
    EXPECT_EQ(s.layout, xk83t_host::MqttLayout::Values);
    EXPECT_EQ(s.full_every_s, 0);
    EXPECT_TRUE(s.discovery_form == xk83t_host::DiscoveryForm::Entity) << "discovery_form \"entity\" not taken";
    // With only a URL, the layout is State, the full picture goes every 60 s, and the discovery
    // form is Device.
    const auto defaults = xk83t_host::mqtt_settings_of(json_of(R"({"url":"mqtt://b"})"), "");
    EXPECT_EQ(defaults.layout, xk83t_host::MqttLayout::State);
    EXPECT_EQ(defaults.full_every_s, 60);
    EXPECT_TRUE(defaults.discovery_form == xk83t_host::DiscoveryForm::Device)
        << "without discovery_form the form is not device";

    struct Refused {
        const char* json;
        const char* names;
    };
    // Each refused object must throw, and the message must contain the given text; full_every_s
    // accepts 0 but not -1 or 86401.
    const Refused refused[] = {
        {R"({"url":"mqtt://b","passwd":"x"})", "passwd"},
        {R"({"url":"http://b"})", "mqtt url"},
        {R"({"url":"mqtt://b","qos":3})", "qos"},
        {R"({"url":"mqtt://b","dead_bands":{"A01电流":"big"}})", "A01电流"},
        {R"({"url":"mqtt://b","dead_bands":[1]})", "dead_bands"},
        {R"({"url":"mqtt://b","dead_bands":{"A*电流":0.1}})", "a * only at the start"},
        {R"({"url":"mqtt://b","topics":"per-member"})", "topics must be state or values"},
        {R"({"url":"mqtt://b","full_every_s":86401})", "full_every_s"},
        {R"({"url":"mqtt://b","full_every_s":-1})", "full_every_s"},
        {R"({"url":"mqtt://b","discovery_form":"entities"})", "discovery_form must be device or entity"},
        {R"({"url":"mqtt://b","discovery_form":true})", "discovery_form"},
    };
    for (const Refused& r : refused) {
        try {
            xk83t_host::mqtt_settings_of(json_of(r.json), "");
            // Reached only when nothing was thrown, so a case that is accepted fails the test here
            // rather than silently passing.
            ADD_FAILURE() << r.json << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.names), std::string::npos) << e.what();
        }
    }
}

}  // namespace
