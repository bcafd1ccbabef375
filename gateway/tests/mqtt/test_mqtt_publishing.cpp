// The host publishing to a real broker: every cycle's document as the 801
// text, the values that changed, each device's status through a stall;
// Home Assistant's discovery in both forms, feeders going out of use and a
// site moving between the forms; an outage across host restarts with alarm
// events in order and nothing lost; two sites into one broker and through a
// bridge; and bad input.

#include "mqtt_support.h"

#include <history/history_db.h>
#include <history/history_file.h>
#include <mqtt/mqtt_outbox.h>
#include <mqtt/mqtt_messages.h>
#include <sim/register_map.h>

#include <json/reader.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace xk83t_e2e;
using namespace xk83t_mqtt_test;
using namespace std::chrono_literals;

namespace {

const std::string kDemoSettings = std::string(XK83T_EXAMPLES_DIR) + "/settings/xk83t-demo.json";

std::vector<std::string> poll_command(const ScratchDir& dir, const Simulator& sim, const Broker& broker,
                                      const std::string& client_id, std::vector<std::string> more)
{
    std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--timeout-ms", "200",
                                  "--retries", "0", "--mqtt-topics", "values", "--mqtt", broker.url(), "--mqtt-client-id", client_id,
                                  "--mqtt-outbox", dir.file(client_id + ".db")};
    args.insert(args.end(), more.begin(), more.end());
    return host_command(args);
}

// What Home Assistant's configurations say of each entity of device 1 of
// gw-a, from the messages of either form, in the order they came: object id
// to announced (true) or removed (false). The device form's configuration
// says it of every entity at once: a component with its platform alone is
// removed.
std::map<std::string, bool> announcements(const std::vector<Message>& configs)
{
    const std::string node = "xk83t_gw-a_1";
    const std::regex entity_topic("homeassistant/[a-z_]+/" + node + "/([a-z0-9_]+)/config");
    std::map<std::string, bool> said;
    for (const Message& m : configs) {
        std::smatch parts;
        if (m.topic == "homeassistant/device/" + node + "/config") {
            if (m.payload.empty())
                continue;
            said.clear();
            const Json::Value cmps = xk83t_e2e::parse_json(m.payload)["cmps"];
            for (const std::string& object : cmps.getMemberNames())
                said[object] = cmps[object].isMember("unique_id");
        } else if (std::regex_match(m.topic, parts, entity_topic)) {
            said[parts[1]] = !m.payload.empty();
        }
    }
    return said;
}

std::set<std::string> announced_in(const std::map<std::string, bool>& said)
{
    std::set<std::string> objects;
    for (const auto& [object, announced] : said)
        if (announced)
            objects.insert(object);
    return objects;
}

TEST(MqttPublishing, DocumentsAreThe801TextValuesFollowChangesStatusFollowsAStall)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Subscriber watcher(broker.port(), "xk83t/#");
    Subscriber home_assistant(broker.port(), "homeassistant/#");
    // Two cycles (82 requests) answered, then silence for 2.5 s, then
    // answers again.
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--stall-after", "82", "--stall-ms", "2500"});
    const RunResult run =
        // A device set aside by the stall is tried at least every second;
        // the cycles last until well after the stall.
        run_program(poll_command(dir, sim, broker, "gw-a",
                                 {"--cycles", "24", "--interval-ms", "200", "--mqtt-discovery",
                                  "--mqtt-discovery-form", "entity", "--offline-retry-max-s", "1"}),
                    40s, dir, "host");
    ASSERT_EQ(run.code, 0) << run.err;

    const auto documents = published_documents(run.out);
    ASSERT_GE(documents.size(), 4u) << run.out;
    EXPECT_EQ(watcher.payloads("xk83t/1/document"), documents);

    EXPECT_EQ(watcher.payloads("xk83t/1/status"), (std::vector<std::string>{"online", "offline", "online"}));
    EXPECT_EQ(watcher.payloads("xk83t/gateway/gw-a/status"), (std::vector<std::string>{"online", "offline"}));

    // The last value published for each member is the last document's, and
    // a member that changed from cycle to cycle was published again.
    const Json::Value last = xk83t_e2e::parse_json(documents.back());
    std::map<std::string, std::vector<std::string>> values;
    for (const Message& m : watcher.messages())
        if (m.topic.rfind("xk83t/1/values/", 0) == 0)
            values[m.topic.substr(15)].push_back(m.payload);
    ASSERT_EQ(values.size(), last.getMemberNames().size());
    for (const std::string& name : last.getMemberNames())
        EXPECT_EQ(values[name].back(), published_value(last[name])) << name;
    const Json::Value first = xk83t_e2e::parse_json(documents.front());
    int changed = 0;
    for (const std::string& name : last.getMemberNames()) {
        if (first[name] != last[name]) {
            ++changed;
            EXPECT_GE(values[name].size(), 2u) << name;
        }
    }
    EXPECT_GT(changed, 0);

    // Discovery's entity form (its payloads are checked in MqttDiscovery):
    // every entity on a topic the host publishes, with stable ASCII ids;
    // the simulator's 18 feeders not in use (A41-A48, B39-B48) removed; the
    // device form's configuration removed, lest it give the ids twice.
    const std::string device_config = "homeassistant/device/xk83t_gw-a_1/config";
    EXPECT_EQ(home_assistant.payloads(device_config), std::vector<std::string>{""})
        << "the device form's configuration is not removed once";
    std::vector<Message> configs;
    for (const Message& m : home_assistant.messages())
        if (m.topic != device_config)
            configs.push_back(m);
    std::set<std::string> unique_ids;
    int removed = 0;
    for (const Message& m : configs) {
        if (m.payload.empty()) {
            ++removed;
            continue;
        }
        const Json::Value config = xk83t_e2e::parse_json(m.payload);
        const std::string id = config["unique_id"].asString();
        const auto ascii = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), ascii)) << id;
        unique_ids.insert(id);
        EXPECT_TRUE(m.topic == "homeassistant/sensor/xk83t_gw-a_1/" + id.substr(13) + "/config" ||
                    m.topic == "homeassistant/binary_sensor/xk83t_gw-a_1/" + id.substr(13) + "/config")
            << m.topic;
        const std::string state = config["state_topic"].asString();
        EXPECT_TRUE(values.count(state.substr(15)) || state == "xk83t/1/alarms/active") << m.payload;
        EXPECT_EQ(config["availability"][0]["topic"].asString(), "xk83t/gateway/gw-a/status");
        EXPECT_EQ(config["availability"][1]["topic"].asString(), "xk83t/1/status");
    }
    // Lines 2 x 9, feeders 78 x 4, temperature, humidity, system alarm,
    // active alarms; 18 x 4 removed. Sent once: the feeders' use held.
    EXPECT_EQ(unique_ids.size(), 2u * 9 + 78 * 4 + 4);
    EXPECT_EQ(removed, 18 * 4);
    EXPECT_EQ(configs.size(), unique_ids.size() + removed);
    EXPECT_TRUE(unique_ids.count("xk83t_gw-a_1_line_a_voltage"));
    EXPECT_TRUE(unique_ids.count("xk83t_gw-a_1_feeder_b38_current"));
}

// A feeder that goes out of use is removed from Home Assistant, also when
// it happened while the gateway was stopped; the others stay. In the device
// form the broker keeps one configuration for the device, the feeder's
// components in it with their platform alone; in the entity form the
// feeder's four configurations are gone.
TEST(MqttPublishing, DiscoveryRemovesAFeederThatGoesOutOfUse)
{
    for (const char* form : {"device", "entity"}) {
        SCOPED_TRACE(std::string("--mqtt-discovery-form ") + form);
        ScratchDir dir;
        Broker broker(dir, "broker", free_port());
        const auto run_with = [&](const std::vector<std::string>& sim_args, const std::string& name) {
            Simulator sim(dir, name + "-sim", sim_args);
            const RunResult run = run_program(poll_command(dir, sim, broker, "gw-a",
                                                           {"--cycles", "2", "--interval-ms", "100", "--mqtt-discovery",
                                                            "--mqtt-discovery-form", form}),
                                              30s, dir, name);
            EXPECT_EQ(run.code, 0) << run.err;
        };
        // What the broker keeps, by topic.
        const auto retained = [&] {
            std::vector<Message> kept;
            for (const auto& [topic, m] : retained_for_a_late_subscriber(broker.port(), "homeassistant"))
                if (m.retained && !m.payload.empty())
                    kept.push_back(m);
            return kept;
        };
        const std::set<std::string> a01{"feeder_a01_current", "feeder_a01_power", "feeder_a01_energy",
                                        "feeder_a01_switch"};

        run_with({"--tcp", "127.0.0.1:0"}, "in-use");
        const auto kept_before = retained();
        const auto before = announced_in(announcements(kept_before));
        EXPECT_TRUE(std::includes(before.begin(), before.end(), a01.begin(), a01.end())) << before.size();
        EXPECT_TRUE(before.count("feeder_a02_energy"));
        EXPECT_EQ(kept_before.size(), std::string(form) == "device" ? 1u : before.size())
            << "retained configurations for " << before.size() << " entities";

        // A01's switch reports 未启用 (2).
        run_with({"--tcp", "127.0.0.1:0", "--set", std::to_string(xk83t_sim::switch_register(0, 1)) + "=2"},
                 "out-of-use");
        const auto said = announcements(retained());
        const auto after = announced_in(said);
        for (const std::string& object : a01)
            EXPECT_FALSE(after.count(object)) << object << " is still announced";
        EXPECT_TRUE(after.count("feeder_a02_energy"));
        EXPECT_EQ(after.size(), before.size() - 4);
        if (std::string(form) == "device") {
            for (const std::string& object : a01) {
                EXPECT_TRUE(said.count(object) && !said.at(object))
                    << object << " is not a component with its platform alone";
            }
        }
    }
}

// While the gateway polls, a feeder goes out of use (the simulator comes
// back on its port with A01's switch at 未启用): Home Assistant is told it
// is removed, and announced again when it is in use again; in either form.
TEST(MqttPublishing, DiscoveryFollowsAFeederGoingOutOfUseWhilePolling)
{
    for (const char* form : {"device", "entity"}) {
        SCOPED_TRACE(std::string("--mqtt-discovery-form ") + form);
        ScratchDir dir;
        Broker broker(dir, "broker", free_port());
        Subscriber home_assistant(broker.port(), "homeassistant/#");
        auto sim = std::make_unique<Simulator>(dir, "sim", std::vector<std::string>{"--tcp", "127.0.0.1:0"});
        const std::string address = sim->endpoint();
        ChildProcess host(poll_command(dir, *sim, broker, "gw-a",
                                       {"--interval-ms", "100", "--mqtt-discovery", "--mqtt-discovery-form", form}),
                          dir.file("host.out"), dir.file("host.err"));
        // What each configuration that came said of A01's current.
        const auto configs_of_a01 = [&] {
            std::vector<std::string> said;
            for (const Message& m : home_assistant.messages()) {
                const auto now = announcements({m});
                if (now.count("feeder_a01_current"))
                    said.push_back(now.at("feeder_a01_current") ? "(announced)" : "(removed)");
            }
            return said;
        };
        const auto seen = [&](std::vector<std::string> expected) {
            return wait_until([&] { return configs_of_a01() == expected; }, 20s);
        };
        ASSERT_TRUE(seen({"(announced)"})) << read_file(dir.file("host.err"));

        int restarts = 0;
        const auto restart_sim = [&](std::vector<std::string> extra) {
            sim.reset();
            std::vector<std::string> args{"--tcp", address};
            args.insert(args.end(), extra.begin(), extra.end());
            sim = std::make_unique<Simulator>(dir, "sim-" + std::to_string(++restarts), args);
        };
        restart_sim({"--set", std::to_string(xk83t_sim::switch_register(0, 1)) + "=2"});
        EXPECT_TRUE(seen({"(announced)", "(removed)"})) << ::testing::PrintToString(configs_of_a01());
        restart_sim({});
        EXPECT_TRUE(seen({"(announced)", "(removed)", "(announced)"}))
            << ::testing::PrintToString(configs_of_a01());
        host.stop(10s);
    }
}

// A site that ran the entity form moves to the device form: the entity
// form's retained configurations of its devices are removed from the broker
// (Home Assistant would refuse the unique ids they give twice), also one no
// version makes any more, while each device keeps one retained
// configuration; what another gateway announced, and a platform the
// gateway never announces, stay. Moving back removes the device form's.
TEST(MqttPublishing, DiscoveryFormsReplaceEachOthersRetainedConfigurations)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    const std::string config = dir.file("host.json");
    {
        std::ofstream out(config);
        out << R"({"interval_ms": 200, "devices": [)";
        for (const int id : {1, 2})
            out << (id > 1 ? ", " : "") << R"({"data_id": )" << id << R"(, "tcp": ")" << sim.endpoint()
                << R"(", "settings": ")" << kDemoSettings << "\"}";
        out << "]}\n";
    }
    const std::string other = "homeassistant/sensor/xk83t_gw-b_1/line_a_voltage/config";
    const std::string earlier = "homeassistant/sensor/xk83t_gw-a_1/an_earlier_entity/config";
    publish_once(broker.port(), other, R"({"unique_id":"xk83t_gw-b_1_line_a_voltage"})", true);
    publish_once(broker.port(), earlier, R"({"unique_id":"xk83t_gw-a_1_an_earlier_entity"})", true);
    const std::string not_ours = "homeassistant/switch/xk83t_gw-a_1/relay/config";
    publish_once(broker.port(), not_ours, R"({"unique_id":"someone_elses_relay"})", true);

    using Kept = std::map<std::string, std::string>;  // retained configurations by topic
    const auto kept = [&] {
        Kept configs;
        for (const auto& [topic, m] : retained_for_a_late_subscriber(broker.port(), "homeassistant"))
            if (m.retained && !m.payload.empty())
                configs[topic] = m.payload;
        return configs;
    };
    const auto entity_configs = [](const Kept& configs, const std::string& node) {
        std::size_t n = 0;
        for (const auto& [topic, payload] : configs)
            n += topic.rfind("homeassistant/sensor/" + node + "/", 0) == 0 ||
                 topic.rfind("homeassistant/binary_sensor/" + node + "/", 0) == 0;
        return n;
    };
    const auto device_configs = [](const Kept& configs) {
        std::vector<std::string> topics;
        for (const auto& [topic, payload] : configs)
            if (topic.rfind("homeassistant/device/", 0) == 0)
                topics.push_back(topic);
        return topics;
    };
    // What is neither the entity form's of this gateway's devices nor the
    // device form's.
    const auto others = [&](const Kept& configs) {
        std::vector<std::string> topics;
        for (const auto& [topic, payload] : configs)
            if (topic.rfind("homeassistant/sensor/xk83t_gw-a_", 0) != 0 &&
                topic.rfind("homeassistant/binary_sensor/xk83t_gw-a_", 0) != 0 &&
                topic.rfind("homeassistant/device/", 0) != 0)
                topics.push_back(topic);
        return topics;
    };
    const std::size_t entities = 2 * 9 + 78 * 4 + 4;
    int runs = 0;
    // Runs the gateway in a form until the broker keeps what done wants;
    // what it logged.
    const auto run_until = [&](const std::string& form, const std::function<bool(const Kept&)>& done) {
        const std::string name = form + "-" + std::to_string(++runs);
        ChildProcess host(host_command({"poll", "--config", config, "--quiet", "--log", "--mqtt", broker.url(),
                                        "--mqtt-client-id", "gw-a", "--mqtt-outbox", dir.file("outbox.db"),
                                        "--mqtt-discovery", "--mqtt-discovery-form", form}),
                          dir.file(name + ".out"), dir.file(name + ".err"), XK83T_EXAMPLES_DIR);
        Kept last;
        EXPECT_TRUE(wait_until([&] { return done(last = kept()); }, 30s))
            << "--mqtt-discovery-form " << form << ": the broker keeps " << last.size() << " configurations, "
            << entity_configs(last, "xk83t_gw-a_1") << " and " << entity_configs(last, "xk83t_gw-a_2")
            << " of the entity form, " << ::testing::PrintToString(device_configs(last)) << ", others "
            << ::testing::PrintToString(others(last)) << "\n"
            << read_file(dir.file(name + ".err"));
        EXPECT_EQ(host.stop(10s), 0);
        return read_file(dir.file(name + ".err"));
    };

    run_until("entity", [&](const Kept& k) {
        return entity_configs(k, "xk83t_gw-a_1") == entities + 1 && entity_configs(k, "xk83t_gw-a_2") == entities;
    });

    const std::vector<std::string> one_each{"homeassistant/device/xk83t_gw-a_1/config",
                                            "homeassistant/device/xk83t_gw-a_2/config"};
    // Home Assistant drops an entity with its configuration: each device's
    // configuration comes again after the last it lost, to bring them back.
    // Where in what Home Assistant saw each device's last removal and last
    // configuration are (0: none).
    auto home_assistant = std::make_unique<Subscriber>(broker.port(), "homeassistant/#");
    const auto last_removal_and_config = [&](const std::string& node) {
        const std::vector<Message> seen = home_assistant->messages();
        std::pair<std::size_t, std::size_t> at{0, 0};
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].topic == "homeassistant/device/" + node + "/config")
                at.second = i + 1;
            else if (seen[i].payload.empty() && seen[i].topic.find("/" + node + "/") != std::string::npos)
                at.first = i + 1;
        }
        return at;
    };
    const auto configured_after_removals = [&] {
        for (const char* node : {"xk83t_gw-a_1", "xk83t_gw-a_2"}) {
            const auto [removal, config] = last_removal_and_config(node);
            if (config <= removal)
                return false;
        }
        return true;
    };
    // Waited for as well: the removals may still be going out when the
    // broker keeps what was asked for, and the configuration follows them.
    const std::string log = run_until("device", [&](const Kept& k) {
        return k.size() == 4 && device_configs(k) == one_each && k.count(other) && k.count(not_ours) &&
               configured_after_removals();
    });
    EXPECT_NE(log.find("<5>mqtt: Home Assistant: removed "), std::string::npos)
        << "no notice of the removals\n" << log;
    for (const char* node : {"xk83t_gw-a_1", "xk83t_gw-a_2"}) {
        const auto [removal, config] = last_removal_and_config(node);
        EXPECT_GT(removal, 0u) << node << ": nothing of the entity form removed";
        EXPECT_GT(config, removal) << node << ": its configuration did not come after the removals";
    }
    home_assistant.reset();
    const Kept after = kept();
    for (const std::string& topic : one_each) {
        if (!after.count(topic))
            continue;
        const Json::Value cmps = xk83t_e2e::parse_json(after.at(topic))["cmps"];
        std::size_t announced = 0;
        for (const std::string& object : cmps.getMemberNames())
            announced += cmps[object].isMember("unique_id");
        EXPECT_EQ(announced, entities) << topic;
    }
    if (after.count(other)) {
        EXPECT_EQ(after.at(other), R"({"unique_id":"xk83t_gw-b_1_line_a_voltage"})");
    }

    run_until("entity", [&](const Kept& k) {
        return device_configs(k).empty() && entity_configs(k, "xk83t_gw-a_1") == entities &&
               entity_configs(k, "xk83t_gw-a_2") == entities && k.count(other);
    });
}

// The broker is away while a host raises alarms, stops, starts again and
// clears them; then it comes back. Every event arrives in order with its
// own time and consecutive numbers, every document follows in order, the
// newest last.
TEST(MqttPublishing, AnOutageAcrossHostRestartsLosesNothing)
{
    ScratchDir dir;
    const int port = free_port();
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
    const std::string history = dir.file("history.db");
    auto run_host = [&](const std::vector<std::string>& sim_args, const std::string& name, const char* cycles) {
        Simulator sim(dir, name + "-sim", sim_args);
        const RunResult run = run_program(
            host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--settings", kDemoSettings,
                          "--history", history, "--cycles", cycles, "--interval-ms", "300", "--mqtt-topics", "values", "--mqtt", url,
                          "--mqtt-client-id", "gw-a"}),
            30s, dir, name, XK83T_EXAMPLES_DIR);
        EXPECT_EQ(run.code, 0) << run.err;
        return run;
    };
    // Line A at 57.80 V, over the example settings' limit of 57.
    const RunResult raised = run_host({"--tcp", "127.0.0.1:0", "--set", "4=0", "--set", "5=5780"}, "raised", "2");
    EXPECT_NE(raised.err.find("mqtt: cannot reach the broker at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << raised.err;
    // The clearing run is stopped as a service is, by SIGTERM while it polls:
    // what it printed was queued, and reaches the broker later.
    RunResult cleared;
    {
        Simulator sim(dir, "cleared-sim", {"--tcp", "127.0.0.1:0"});
        const std::string out = dir.file("cleared.out"), err = dir.file("cleared.err");
        ChildProcess host(host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--settings",
                                        kDemoSettings, "--history", history, "--cycles", "0", "--interval-ms", "300",
                                        "--mqtt-topics", "values", "--mqtt", url, "--mqtt-client-id", "gw-a"}),
                          out, err, XK83T_EXAMPLES_DIR);
        EXPECT_TRUE(wait_until([&] { return published_documents(read_file(out)).size() >= 2; }, 20s));
        cleared.code = host.stop(15s);
        cleared.out = read_file(out);
        cleared.err = read_file(err);
    }
    EXPECT_EQ(cleared.code, 0) << cleared.err;
    {
        // What waits for a broker that is away is kept deflated.
        xk83t_host::HistoryDb db(history);
        sqlite3_stmt* s = db.statement("SELECT count(*), sum(typeof(payload) = 'blob') FROM mqtt_outbox");
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_GE(sqlite3_column_int(s, 0), 4);  // two runs, two documents or more each
        EXPECT_EQ(sqlite3_column_int(s, 1), sqlite3_column_int(s, 0))
            << "messages stored as they are while the broker was away";
        sqlite3_reset(s);
    }

    Broker broker(dir, "broker", port);
    Subscriber watcher(port, "xk83t/#");
    const RunResult back = run_host({"--tcp", "127.0.0.1:0"}, "back", "3");

    std::vector<std::string> documents = published_documents(raised.out);
    for (const RunResult* run : std::initializer_list<const RunResult*>{&cleared, &back})
        for (const std::string& d : published_documents(run->out))
            documents.push_back(d);
    ASSERT_GE(documents.size(), 7u);
    EXPECT_EQ(watcher.payloads("xk83t/1/document"), documents);

    xk83t_host::HistoryFile file(history);
    const auto logged = file.alarms.events(0);
    const auto events = watcher.payloads("xk83t/1/alarms/event");
    ASSERT_GE(logged.size(), 2u);
    ASSERT_EQ(events.size(), logged.size());
    int raises = 0, clears = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Json::Value event = xk83t_e2e::parse_json(events[i]);
        EXPECT_EQ(event["seq"].asUInt64(), i + 1);
        EXPECT_EQ(event["seq"].asUInt64(), logged[i].seq);
        EXPECT_EQ(event["time"].asString(), xk83t_host::iso8601_time(logged[i].at));
        EXPECT_EQ(event["id"].asString(), logged[i].id);
        EXPECT_EQ(event["name"].asString(), logged[i].name) << events[i];
        EXPECT_EQ(event["value"].asString(), logged[i].value) << events[i];
        EXPECT_EQ(event["text"].asString(), logged[i].text) << events[i];
        EXPECT_EQ(event["level"].asInt(), logged[i].level) << events[i];
        const std::map<std::string, std::string> logged_as{{"raise", "raised"}, {"clear", "cleared"}};
        EXPECT_EQ(logged_as.at(event["kind"].asString()), logged[i].kind);
        raises += event["kind"] == "raise";
        clears += event["kind"] == "clear";
    }
    EXPECT_GT(raises, 0);
    EXPECT_EQ(raises, clears);
    EXPECT_EQ(watcher.payloads("xk83t/1/alarms/active").back(), "[]");
}

// Two devices removed by a reload, one with an alarm active and one
// without: both are retained as offline, the first's list of active alarms
// is emptied, while the device that stays keeps its own.
TEST(MqttPublishing, ADeviceRemovedByAReloadIsOfflineWithNoActiveAlarmsRetained)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    Subscriber watcher(broker.port(), "xk83t/+/alarms/#");
    Subscriber statuses(broker.port(), "xk83t/+/status");
    // Line A at 57.80 V, over the example settings' limit of 57.
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen", "--set", "4=0", "--set", "5=5780"});
    Simulator quiet(dir, "quiet", {"--tcp", "127.0.0.1:0", "--frozen"});  // device 6, no alarm
    const std::string config = dir.file("host.json");
    auto write_config = [&](const std::vector<int>& ids) {
        std::ofstream out(config + ".part");
        out << R"({"interval_ms": 100, "devices": [)";
        for (std::size_t i = 0; i < ids.size(); ++i)
            out << (i ? ", " : "") << R"({"data_id": )" << ids[i] << R"(, "tcp": ")"
                << (ids[i] == 6 ? quiet : sim).endpoint()
                << R"(", "settings": ")" << kDemoSettings << "\"}";
        out << "]}\n";
        out.close();
        std::rename((config + ".part").c_str(), config.c_str());
    };
    write_config({4, 5, 6});
    ChildProcess host(host_command({"poll", "--config", config, "--quiet", "--log", "--mqtt-topics", "values", "--mqtt", broker.url(),
                                    "--mqtt-client-id", "gw-a", "--mqtt-outbox", dir.file("outbox.db")}),
                      dir.file("host.out"), dir.file("host.err"), XK83T_EXAMPLES_DIR);
    const auto raised = [&](const std::string& topic) {
        const auto lists = watcher.payloads(topic);
        return !lists.empty() && lists.back().find("\"id\"") != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return raised("xk83t/4/alarms/active") && raised("xk83t/5/alarms/active"); }, 20s))
        << read_file(dir.file("host.err"));
    ASSERT_TRUE(statuses.wait_for("xk83t/6/status", "online", 10s)) << read_file(dir.file("host.err"));

    write_config({4});
    host.send(SIGHUP);
    EXPECT_TRUE(watcher.wait_for("xk83t/5/alarms/active", "[]", 10s))
        << "device 5's alarms are still retained as active\n" << read_file(dir.file("host.err"));
    for (const char* topic : {"xk83t/5/status", "xk83t/6/status"})
        EXPECT_TRUE(statuses.wait_for(topic, "offline", 10s))
            << topic << ": the device left the configuration and is still retained as online\n"
            << read_file(dir.file("host.err"));
    const auto device_4 = statuses.payloads("xk83t/4/status");
    ASSERT_FALSE(device_4.empty());
    EXPECT_EQ(device_4.back(), "online") << "device 4 was not removed";
    EXPECT_EQ(host.stop(10s), 0);
    EXPECT_TRUE(raised("xk83t/4/alarms/active"));
    // Each closed alarm is an event of its own device, numbered on from its
    // raise as the history's alarm log numbers it.
    const auto events = watcher.payloads("xk83t/5/alarms/event");
    ASSERT_GE(events.size(), 2u) << "device 5's alarms closed without an event";
    const Json::Value raise = xk83t_e2e::parse_json(events.front());
    const Json::Value clear = xk83t_e2e::parse_json(events.back());
    EXPECT_EQ(raise["kind"].asString(), "raise") << events.front();
    EXPECT_EQ(clear["kind"].asString(), "clear") << events.back();
    EXPECT_EQ(clear["id"], raise["id"]) << events.back();
    EXPECT_EQ(clear["text"].asString(), "device removed from the configuration") << events.back();
    EXPECT_EQ(clear["seq"].asUInt64(), raise["seq"].asUInt64() + events.size() - 1) << events.back();
    for (const std::string& event : watcher.payloads("xk83t/4/alarms/event"))
        EXPECT_EQ(event.find("device removed"), std::string::npos) << "device 4 was not removed: " << event;
}

// The broker goes away while the host runs and comes back: the documents
// of the cycles between reach the subscriber afterwards, in order.
TEST(MqttPublishing, ABrokerThatGoesAwayGetsTheMissedDocumentsInOrder)
{
    ScratchDir dir;
    Broker broker(dir, "broker", free_port());
    auto before = std::make_unique<Subscriber>(broker.port(), "xk83t/1/document");
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    ChildProcess host(poll_command(dir, sim, broker, "gw-a", {"--cycles", "24", "--interval-ms", "300"}),
                      dir.file("host.out"), dir.file("host.err"));
    ASSERT_TRUE(wait_until([&] { return !before->payloads("xk83t/1/document").empty(); }, 10s));
    broker.stop();
    const auto seen_before = before->payloads("xk83t/1/document");
    before.reset();
    // Three cycles while the broker is away.
    const auto shown = [&] { return json_lines(read_file(dir.file("host.out"))).size(); };
    const std::size_t shown_then = shown();
    ASSERT_TRUE(wait_until([&] { return shown() >= shown_then + 3; }, 10s));
    broker.start();
    Subscriber after(broker.port(), "xk83t/1/document");
    ASSERT_EQ(host.wait(30s), 0) << read_file(dir.file("host.err"));

    std::vector<std::string> documents;
    for (const std::string& line : json_lines(read_file(dir.file("host.out"))))
        documents.push_back(published_document(line));
    ASSERT_EQ(documents.size(), 24u);
    ASSERT_FALSE(seen_before.empty());
    ASSERT_LE(seen_before.size(), documents.size());
    EXPECT_TRUE(std::equal(seen_before.begin(), seen_before.end(), documents.begin()));
    // At least once: the document the broker took just before it went may
    // come again after it.
    const auto seen_after = after.payloads("xk83t/1/document");
    const std::vector<std::string> rest(documents.begin() + static_cast<long>(seen_before.size()), documents.end());
    const std::vector<std::string> rest_again(documents.begin() + static_cast<long>(seen_before.size()) - 1,
                                              documents.end());
    EXPECT_TRUE(seen_after == rest || seen_after == rest_again)
        << seen_after.size() << " after, " << seen_before.size() << " before";
    const std::string err = read_file(dir.file("host.err"));
    EXPECT_EQ(xk83t_e2e::count_of(err, "mqtt: lost the broker"), 1) << err;
    EXPECT_EQ(xk83t_e2e::count_of(err, "mqtt: connected to the broker"), 2) << err;
}

// The broker stops answering for a while, long enough for the documents and
// values of three devices to fill what the host lets wait for it: the host
// waits only so long per cycle, says so, and goes on polling; afterwards
// every document has arrived in order and every value the broker keeps is
// the newest document's.
TEST(MqttPublishing, ABrokerThatFallsBehindGetsEveryDocumentAndTheNewestValues)
{
    ScratchDir dir;
    // Unlimited queues, so that the test's own subscriber misses nothing.
    Broker broker(dir, "broker", free_port(), "max_queued_messages 0\n");
    Subscriber watcher(broker.port(), "xk83t/+/document");
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    const std::vector<int> ids{1, 2, 3};
    {
        std::ofstream config(dir.file("devices.json"));
        config << "{ \"devices\": [";
        for (int id : ids)
            config << (id > 1 ? ", " : "") << "{ \"data_id\": " << id << ", \"tcp\": \"" << sim.endpoint()
                   << "\", \"unit\": 1 }";
        config << "] }\n";
    }
    // Polling does not wait for the broker: the cycles last beyond its
    // pause, so that what waited goes out while the host still runs.
    ChildProcess host(host_command({"poll", "--config", dir.file("devices.json"), "--json", "--quiet", "--cycles",
                                    "20", "--interval-ms", "500", "--mqtt-topics", "values", "--mqtt", broker.url(), "--mqtt-client-id", "gw-a",
                                    "--mqtt-outbox", dir.file("outbox.db")}),
                      dir.file("host.out"), dir.file("host.err"));
    ASSERT_TRUE(wait_until([&] { return read_file(dir.file("host.err")).find("mqtt: connected") != std::string::npos; },
                           10s));
    broker.pause();
    ASSERT_TRUE(wait_until(
        [&] { return read_file(dir.file("host.err")).find("mqtt: the broker falls behind") != std::string::npos; },
        30s));
    broker.resume();
    ASSERT_EQ(host.wait(60s), 0) << read_file(dir.file("host.err"));
    const std::string err = read_file(dir.file("host.err"));
    EXPECT_EQ(xk83t_e2e::count_of(err, "mqtt: the broker falls behind: values wait for a later cycle"), 1) << err;
    EXPECT_EQ(xk83t_e2e::count_of(err, "mqtt: the broker keeps up again"), 1) << err;

    std::map<int, std::vector<std::string>> documents;
    for (const std::string& line : json_lines(read_file(dir.file("host.out"))))
        documents[std::stoi(line.substr(std::string("{\"data_id\":").size()))].push_back(published_document(line));
    Subscriber newest(broker.port(), "xk83t/+/values/#");
    for (int id : ids) {
        const std::string device = "xk83t/" + std::to_string(id);
        ASSERT_EQ(documents[id].size(), 20u) << id;
        EXPECT_TRUE(wait_until([&] { return watcher.payloads(device + "/document").size() >= 20; }, 10s)) << id;
        EXPECT_EQ(watcher.payloads(device + "/document"), documents[id]) << id;

        const Json::Value last = xk83t_e2e::parse_json(documents[id].back());
        const auto names = last.getMemberNames();
        const auto values_of = [&] {
            std::map<std::string, std::string> values;
            for (const Message& m : newest.messages())
                if (m.topic.rfind(device + "/values/", 0) == 0)
                    values[m.topic.substr(device.size() + 8)] = m.payload;
            return values;
        };
        EXPECT_TRUE(wait_until([&] { return values_of().size() == names.size(); }, 10s)) << id;
        const auto values = values_of();
        for (const std::string& name : names)
            EXPECT_EQ(values.count(name) ? values.at(name) : "(none)", published_value(last[name]))
                << id << " " << name;
    }
}

// Site 1's gateway publishes to its site broker, bridged to the central
// one; site 2's gateway publishes to the central broker itself. A
// subscriber on the central broker sees both sites.
TEST(MqttPublishing, TwoSitesReachTheCentralBrokerDirectlyAndThroughABridge)
{
    ScratchDir dir;
    Broker central(dir, "central", free_port());
    Broker site(dir, "site", free_port(),
                "connection central\naddress 127.0.0.1:" + std::to_string(central.port()) +
                    "\ntopic xk83t/# out 1\ncleansession true\n");
    Subscriber watcher(central.port(), "xk83t/#");
    // The bridge is up once what the site broker gets reaches the centre.
    ASSERT_TRUE(wait_until(
        [&] {
            publish_once(site.port(), "xk83t/probe", "bridge");
            return watcher.wait_for("xk83t/probe", "bridge", 200ms);
        },
        10s));
    Simulator sim1(dir, "sim1", {"--tcp", "127.0.0.1:0", "--set", "4=0", "--set", "5=5780"});
    Simulator sim2(dir, "sim2", {"--tcp", "127.0.0.1:0", "--set", "4=0", "--set", "5=5780"});
    auto start_host = [&](const Simulator& sim, const Broker& broker, const char* data_id, const char* name) {
        return std::make_unique<ChildProcess>(
            host_command({"poll", "--tcp", sim.endpoint(), "--json", "--quiet", "--settings", kDemoSettings,
                          "--data-id", data_id, "--cycles", "3", "--interval-ms", "300", "--mqtt-topics", "values", "--mqtt", broker.url(),
                          "--mqtt-client-id", name, "--mqtt-outbox", dir.file(std::string(name) + ".db")}),
            dir.file(std::string(name) + ".out"), dir.file(std::string(name) + ".err"), XK83T_EXAMPLES_DIR);
    };
    auto host1 = start_host(sim1, site, "1", "site-1");
    auto host2 = start_host(sim2, central, "2", "site-2");
    EXPECT_EQ(host1->wait(30s), 0) << read_file(dir.file("site-1.err"));
    EXPECT_EQ(host2->wait(30s), 0) << read_file(dir.file("site-2.err"));

    for (const char* id : {"1", "2"}) {
        const std::string device = std::string("xk83t/") + id;
        const std::string name = std::string("site-") + id;
        EXPECT_TRUE(watcher.wait_for("xk83t/gateway/" + name + "/status", "offline", 5s)) << name;
        std::vector<std::string> documents;
        for (const std::string& line : json_lines(read_file(dir.file(name + ".out"))))
            documents.push_back(published_document(line));
        EXPECT_EQ(documents.size(), 3u) << name;
        const auto published = watcher.payloads(device + "/document");
        ASSERT_EQ(published.size(), documents.size()) << name;
        EXPECT_EQ(published, documents) << name;
        const auto events = watcher.payloads(device + "/alarms/event");
        ASSERT_EQ(events.size(), 1u) << name;
        EXPECT_EQ(xk83t_e2e::parse_json(events[0])["kind"].asString(), "raise");
        EXPECT_EQ(xk83t_e2e::parse_json(events[0])["id"].asString(), "0418101001");
    }
}

// A refused login is one line and polling goes on, its documents kept for
// later; a URL or credentials file the run cannot use stops it at once.
TEST(MqttPublishing, BadInput)
{
    ScratchDir dir;
    const std::string passwords = dir.file("passwords");
    ASSERT_EQ(run_program({"/usr/bin/mosquitto_passwd", "-b", "-c", passwords, "plant", "right"}, 10s, dir, "passwd")
                  .code,
              0);
    Broker broker(dir, "broker", free_port(), "password_file " + passwords + "\n");
    std::ofstream(dir.file("wrong")) << "plant\nwrong\n";
    std::ofstream(dir.file("right")) << "plant\nright\n";
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});

    const RunResult refused = run_program(
        poll_command(dir, sim, broker, "gw-wrong", {"--cycles", "3", "--interval-ms", "200", "--mqtt-credentials",
                                                    dir.file("wrong")}),
        30s, dir, "refused");
    EXPECT_EQ(refused.code, 0) << refused.err;
    EXPECT_EQ(json_lines(refused.out).size(), 3u);
    EXPECT_EQ(xk83t_e2e::count_of(refused.err, "refused the login: Connection Refused: not authorised."), 1) << refused.err;
    EXPECT_EQ(xk83t_host::MqttOutbox(dir.file("gw-wrong.db")).count(), 3);

    Subscriber watcher(broker.port(), "xk83t/#", "plant", "right");
    const RunResult allowed = run_program(
        poll_command(dir, sim, broker, "gw-right",
                     {"--cycles", "2", "--interval-ms", "200", "--mqtt-credentials", dir.file("right")}),
        30s, dir, "allowed");
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_EQ(xk83t_e2e::count_of(allowed.err, "refused"), 0) << allowed.err;
    EXPECT_TRUE(watcher.wait_for("xk83t/gateway/gw-right/status", "offline", 5s));
    EXPECT_EQ(watcher.payloads("xk83t/1/document").size(), 2u);

    struct Refusal {
        std::vector<std::string> options;
        std::string says;
    };
    const Refusal refusals[] = {
        {{"--mqtt", "tcp://127.0.0.1:1883"}, "--mqtt tcp://127.0.0.1:1883: give mqtt://HOST[:PORT]"},
        {{"--mqtt", "mqtt://127.0.0.1:99999"}, "--mqtt mqtt://127.0.0.1:99999: "},
        {{"--mqtt", broker.url(), "--mqtt-credentials", dir.file("none")},
         "cannot read the MQTT credentials file " + dir.file("none")},
        {{"--mqtt", broker.url(), "--mqtt-credentials", dir.path()},
         "cannot read the MQTT credentials file " + dir.path()},
        {{"--mqtt-prefix", "site"}, "--mqtt-prefix needs --mqtt URL"},
        {{"--mqtt", broker.url(), "--mqtt-topics", "per-member"}, "--mqtt-topics must be state or values"},
        {{"--mqtt", broker.url(), "--mqtt-full-every-s", "86401"}, "--mqtt-full-every-s must be 0 to 86400"},
        {{"--mqtt-topics", "values"}, "--mqtt-topics needs --mqtt URL"},
        {{"--mqtt", broker.url(), "--mqtt-discovery", "--mqtt-discovery-form", "entities"},
         "--mqtt-discovery-form must be device or entity"},
        {{"--mqtt-discovery-form", "entity"}, "--mqtt-discovery-form needs --mqtt URL"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> args{"poll", "--tcp", sim.endpoint(), "--cycles", "1"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const RunResult run = run_program(host_command(args), 10s, dir, "refusal");
        EXPECT_EQ(run.code, 2) << r.says;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        EXPECT_EQ(json_lines(run.out).size(), 0u);
    }
}

}  // namespace
