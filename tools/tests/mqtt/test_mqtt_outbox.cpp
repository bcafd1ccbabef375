// The outbox's bounds and order, and the broker URL, without a broker.

#include "../e2e/e2e_support.h"

#include <host/mqtt_outbox.h>
#include <host/mqtt_settings.h>

#include <gtest/gtest.h>

using xk83t_host::MqttOutbox;
using xk83t_host::OutboxMessage;

namespace {

using Kind = OutboxMessage::Kind;

OutboxMessage message(Kind kind, std::time_t at, const std::string& payload)
{
    // One topic for both kinds keeps every row the same size.
    return {0, at, kind, "p/1", payload};
}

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
        outbox.add({message(Kind::Document, 100, "d1"), message(Kind::AlarmEvent, 100, "e1")});
        outbox.add({message(Kind::Document, 101, "d2"), message(Kind::AlarmEvent, 101, "e2"),
                    message(Kind::Document, 102, "d3")});
    }
    MqttOutbox outbox(path);
    ASSERT_EQ(payloads(outbox), (std::vector<std::string>{"d1", "e1", "d2", "e2", "d3"}));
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

    // Event numbers of a host without a history run on after a restart.
    EXPECT_EQ(outbox.next_event_seq(7), 1u);
    EXPECT_EQ(MqttOutbox(path).next_event_seq(7), 2u);
    EXPECT_EQ(outbox.next_event_seq(8), 1u);
}

TEST(MqttSettings, BrokerUrls)
{
    struct Case {
        const char* url;
        const char* host;  // nullptr: refused
        int port;
        bool tls;
    };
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
            EXPECT_THROW(xk83t_host::parse_mqtt_url(c.url), std::invalid_argument) << c.url;
            continue;
        }
        const auto broker = xk83t_host::parse_mqtt_url(c.url);
        EXPECT_EQ(broker.host, c.host) << c.url;
        EXPECT_EQ(broker.port, c.port) << c.url;
        EXPECT_EQ(broker.tls, c.tls) << c.url;
    }
}

}  // namespace
