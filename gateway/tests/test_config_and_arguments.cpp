// Command-line values and the host configuration file.

#include <common/arguments.h>
#include <common/command_line.h>
#include <configuration/host_config.h>

#include <configuration/config_options.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace xk83t_host;
using namespace xk83t_tools;

namespace {

// A host and a port are both required, and the port must be plain digits from 0 to 65535.
TEST(Arguments, HostPort)
{
    EXPECT_EQ(parse_host_port("127.0.0.1:1502").host, "127.0.0.1");
    EXPECT_EQ(parse_host_port("127.0.0.1:1502").port, 1502);
    EXPECT_EQ(parse_host_port("127.0.0.1:0").port, 0);
    // The bad inputs are: no port, an empty host, an empty port, a port above 65535, trailing
    // non-digits, and a sign.
    for (const char* bad : {"127.0.0.1", ":502", "host:", "host:70000", "host:12x", "host:-1"})
        EXPECT_THROW(parse_host_port(bad), std::invalid_argument) << bad;
}

// The register and the value are each decimal or 0x hex: "0x1000=0xFFFF" gives register 4096 and
// value 65535. The value must fit in 16 bits, and spaces are not trimmed.
TEST(Arguments, RegisterAssignment)
{
    EXPECT_EQ(parse_register_assignment("4197=253"), std::make_pair(4197, std::uint16_t{253}));
    EXPECT_EQ(parse_register_assignment("0x1000=0xFFFF"), std::make_pair(4096, std::uint16_t{0xFFFF}));
    for (const char* bad : {"4197", "=1", "4197=", "4197=65536", "4197=-1", "x=1", "4197= 1"})
        EXPECT_THROW(parse_register_assignment(bad), std::invalid_argument) << bad;
}

// Parity is one letter, in either case, returned upper-cased: "e" gives 'E'. A word such as "none"
// is refused.
TEST(Arguments, Parity)
{
    EXPECT_EQ(parse_parity("N"), 'N');
    EXPECT_EQ(parse_parity("e"), 'E');
    EXPECT_EQ(parse_parity("O"), 'O');
    for (const char* bad : {"", "X", "NO", "none"})
        EXPECT_THROW(parse_parity(bad), std::invalid_argument) << bad;
}

// The whole unsigned 32-bit range from 0 to 4294967295 is accepted, and one past it is refused.
// Only plain decimal digits count, so "0x10" and "1e3" are refused.
TEST(Arguments, DataId)
{
    EXPECT_EQ(parse_data_id("0"), 0u);
    EXPECT_EQ(parse_data_id("4294967295"), 4294967295u);
    // A sign would wrap round to a huge id instead of being refused.
    for (const char* bad : {"", "-1", "+1", " 1", "0x10", "4294967296", "99999999999", "1e3"})
        EXPECT_THROW(parse_data_id(bad), std::invalid_argument) << bad;
}

// Every command reads its options the same way: --help answers 0 before any
// check, and every kind of wrong command line answers 2.
TEST(CommandLines, HelpRunOrRefuse)
{
    namespace po = boost::program_options;
    // An empty stop means read_command_line let the command go on; a value is the exit status it
    // wants the command to end with.
    struct Case {
        std::vector<const char*> args;
        std::optional<int> stop;
    };
    const Case cases[] = {
        {{"cmd", "in.txt"}, std::nullopt},
        {{"cmd", "--level", "3", "-"}, std::nullopt},
        {{"cmd", "--help"}, 0},
        {{"cmd"}, 2},                       // the check refuses: no operand
        {{"cmd", "--bogus", "x"}, 2},       // unknown option
        {{"cmd", "--level", "x", "a"}, 2},  // not a number
        {{"cmd", "a", "b"}, 2},             // one operand too many
        {{"cmd", "--level"}, 2},            // no value
    };
    // Each case binds fresh locals into a fresh CommandLine, so a value parsed in one case cannot
    // reach the next.
    for (const Case& c : cases) {
        int level = 0;
        std::string input;
        CommandLine line{"cmd", "[--level N] INPUT", {}, {}, {}};
        line.options.add_options()("level", po::value(&level), "a level");
        // INPUT is described apart from the options, and positional maps only the first bare
        // argument to it, so "a b" has one operand too many.
        line.operands.add_options()("input", po::value(&input));
        line.positional.add("input", 1);
        po::variables_map given;
        // Both streams are captured so the checks can see where the usage went: stdout for help,
        // stderr for a refusal.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The last argument is the check run after parsing. It throws invalid_argument when no
        // INPUT came, and for the bare {"cmd"} case that is expected to become 2.
        const auto stop = read_command_line(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data()), line,
                                            given, [&] {
                                                if (input.empty())
                                                    throw std::invalid_argument("give an INPUT");
                                            });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // This names the case in failure messages by its first argument after the command name.
        const std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(stop, c.stop) << shown;
        if (stop == 0) {
            // Help must start stdout with the usage line, while a refusal need only contain the
            // usage somewhere in stderr.
            EXPECT_EQ(out.rfind("usage: cmd [--level N] INPUT\n", 0), 0u) << out;
        } else if (stop == 2) {
            EXPECT_NE(err.find("usage: cmd [--level N] INPUT"), std::string::npos) << shown << ": " << err;
        }
    }
}

// Each test gets its own new folder. write() records each path so TearDown can remove the files
// and then the folder. rmdir fails on a folder that is not empty, so a file made any other way
// would leave the folder behind.
class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array and the
        // folder's name is read back from it.
        char pattern[] = "/tmp/xk83t-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(dir.c_str());
    }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        files.push_back(path);
        return path;
    }
    std::string dir;
    std::vector<std::string> files;
};

TEST_F(ConfigFolder, DevicesLinesSettingsAndTables)
{
    // The first device names this file in "settings" and gets b_mode 5 from it. The second device
    // gives an object, which is used as it is.
    write("mode5.json", R"({"appSetting": {"b_mode": 5}})");
    const std::string path = write("host.json", R"({
      "plugin": "lib/xk83t.so",
      "history": "/var/lib/x.db",
      "threshold_level_map": {"k": 2},
      "threshold_value_map": {"k": 57.5},
      "bao_settings": {"041810100": {"change_report": true, "change_step": 0.5}},
      "devices": [
        {"data_id": 3, "rtu": "/dev/ttyS1", "baud": 19200, "parity": "E", "stop": 2, "slave": 7,
         "settings": "mode5.json"},
        {"data_id": 4, "tcp": "127.0.0.1:1502", "unit": 2, "settings": {"appSetting": {"b_mode": 3}},
         "threshold_level_map": {"k": 1}, "analog_limits": {"041610101": {"high": 57, "level": 3}}}
      ]})");
    // The timing passed in applies to devices the file gives none for: the serial device ends up
    // with 250 ms.
    LinkSettings timing;
    timing.response_timeout = std::chrono::milliseconds(250);
    const HostConfig config = load_host_config(path, timing);

    // A relative plugin path is resolved against the configuration file's folder, and an absolute
    // history path is kept as it is.
    EXPECT_EQ(config.plugin, dir + "/lib/xk83t.so");
    EXPECT_EQ(config.history, "/var/lib/x.db");
    ASSERT_EQ(config.devices.size(), 2u);
    const DeviceConfig& serial = config.devices[0];
    EXPECT_EQ(serial.data_id, 3u);
    EXPECT_EQ(serial.link.kind, LinkSettings::Kind::Rtu);
    EXPECT_EQ(serial.link.endpoint(), "rtu:/dev/ttyS1");
    EXPECT_EQ(serial.link.baud, 19200);
    EXPECT_EQ(serial.link.parity, 'E');
    EXPECT_EQ(serial.link.stop_bits, 2);
    EXPECT_EQ(serial.link.response_timeout.count(), 250);
    EXPECT_EQ(serial.unit, 7);
    EXPECT_EQ(serial.settings["appSetting"]["b_mode"].asInt(), 5);
    // The serial device has no tables of its own, so it takes the top-level ones.
    EXPECT_EQ(serial.tables.threshold_levels.at("k"), 2);
    EXPECT_FLOAT_EQ(serial.tables.threshold_values.at("k"), 57.5f);
    EXPECT_TRUE(serial.tables.bao_settings.at("041810100").change_report);
    EXPECT_FLOAT_EQ(serial.tables.bao_settings.at("041810100").change_step, 0.5f);
    // period_report is not given in the file and reads false.
    EXPECT_FALSE(serial.tables.bao_settings.at("041810100").period_report);

    const DeviceConfig& tcp = config.devices[1];
    EXPECT_EQ(tcp.link.endpoint(), "tcp:127.0.0.1:1502");
    EXPECT_EQ(tcp.unit, 2);
    EXPECT_EQ(tcp.settings["appSetting"]["b_mode"].asInt(), 3);
    EXPECT_EQ(tcp.tables.threshold_levels.at("k"), 1);       // its own table replaces the shared one
    EXPECT_FLOAT_EQ(tcp.tables.threshold_values.at("k"), 57.5f);  // the shared one where it gives none
    // The high of 57 becomes 57.0, and the low that was not given is an empty optional.
    EXPECT_FLOAT_EQ(*tcp.tables.analog_limits.at("041610101").high, 57.0f);
    EXPECT_FALSE(tcp.tables.analog_limits.at("041610101").low);
}

// Every case must throw runtime_error naming both the problem and the file. Being accepted, or any
// other exception type, fails the case.
TEST_F(ConfigFolder, MistakesAreNamed)
{
    // A device whose data_id is itself wrong is named by its place in the list ("device 1 of
    // devices"); one with a good data_id is named by that id ("device 4").
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"[1]", "top level"},
        {R"({"devices": []})", "devices"},
        {R"({"devices": [{"data_id": 1}]})", "rtu and tcp"},
        {R"({"devices": [{"rtu": "/dev/x", "tcp": "h:1"}]})", "rtu and tcp"},
        {R"({"devices": [{"tcp": "nohost"}]})", "HOST:PORT"},
        {R"({"devices": [{"rtu": "/dev/x", "parity": "Q"}]})", "parity"},
        {R"({"devices": [{"rtu": "/dev/x", "settings": "missing.json"}]})", "cannot read"},
        {R"({"threshold_level_map": {"k": 1.5}, "devices": [{"rtu": "/dev/x"}]})", "whole number"},
        {R"({"devices": [{"rtu": "/dev/x"}], )", "not valid JSON"},
        {R"({"devices": [{"rtu": "/dev/x", "buad": 19200}]})", "device 1: unknown key \"buad\""},
        {R"({"histroy": "h.db", "devices": [{"rtu": "/dev/x"}]})", "unknown key \"histroy\""},
        {R"({"history": 5, "devices": [{"rtu": "/dev/x"}]})", "\"history\" must be a text"},
        {R"({"devices": [{"data_id": "7", "rtu": "/dev/x"}]})", "device 1 of devices: \"data_id\" must be a whole"},
        {R"({"devices": [{"data_id": -1, "rtu": "/dev/x"}]})", "\"data_id\" must be from 0"},
        {R"({"devices": [{"data_id": 4, "rtu": "/dev/x", "baud": "fast"}]})", "device 4: \"baud\" must be a whole"},
        {R"({"devices": [{"data_id": 4, "tcp": "h:1", "unit": 256}]})", "device 4: \"unit\" must be from 0 to 255"},
        {R"({"devices": [{"data_id": 4, "rtu": 5}]})", "device 4: \"rtu\" must be a text"},
        {R"({"devices": [{"data_id": 2, "rtu": "/dev/x"}, {"data_id": 2, "rtu": "/dev/y"}]})",
         "two devices have the data id 2"},
        {R"({"devices": [{"data_id": 2, "tcp": "no-such-host.invalid:502"}]})", "device 2: cannot resolve"},
        {R"({"devices": [{"data_id": 3, "rtu": "/dev/x", "analog_limits": {"a": {"hihg": 5}}}]})",
         "device 3: analog_limits \"a\": unknown key \"hihg\""},
        {R"({"bao_settings": {"b": {"change_report": "yes"}}, "devices": [{"rtu": "/dev/x"}]})",
         "bao_settings \"b\": \"change_report\" must be true or false"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": {"register": 4197}}]})",
         "device 5: \"writable\" must be a list"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [4197]}]})",
         "device 5: writable entry 1 must be an object"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"max": 3}]}]})",
         "device 5: writable entry 1: give exactly one of \"register\" and \"registers\""},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": 4197, "registers": [1, 2]}]}]})",
         "writable entry 1: give exactly one of"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": 65536}]}]})",
         "writable entry 1: \"register\" must be from 0 to 65535"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": "4197"}]}]})",
         "writable entry 1: \"register\" must be a whole number"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"registers": [4101]}]}]})",
         "writable entry 1: \"registers\" must be a first and a last register"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"registers": [4148, 4101]}]}]})",
         "\"registers\" must not end before it starts"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"registers": [4101, -1]}]}]})",
         "writable entry 1: \"registers\" must be a register from 0 to 65535"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": 1, "values": []}]}]})",
         "\"values\" must be a list of at least one value"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": 1, "values": [0, 70000]}]}]})",
         "\"values\" must hold values from 0 to 65535"},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": 1, "values": [1], "max": 3}]}]})",
         "give either \"values\" or \"min\" and \"max\""},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": 1, "min": 9, "max": 3}]}]})",
         "\"min\" must not be above \"max\""},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x", "writable": [{"register": 1, "mx": 3}]}]})",
         "writable entry 1: unknown key \"mx\""},
        {R"({"devices": [{"data_id": 5, "rtu": "/dev/x",
             "writable": [{"registers": [4101, 4148]}, {"register": 4120}]}]})",
         "device 5: writable entry 2 overlaps writable entry 1"},
    };
    for (const auto& c : cases) {
        // The same name is rewritten for each case, so the file holds only the current text; the
        // path is recorded once per case, and a repeated removal simply fails.
        const std::string path = write("bad.json", c.text);
        try {
            load_host_config(path, {});
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

// Three mistakes in different places must all be reported in one line. The second device is
// correct and must not be named, which shows loading goes on past the first mistake.
TEST_F(ConfigFolder, EveryMistakeIsNamedAtOnce)
{
    const std::string path = write("bad.json", R"({"histroy": "h.db", "devices": [
        {"data_id": 1, "rtu": "/dev/x", "baud": "fast"},
        {"data_id": 2, "tcp": "127.0.0.1:1502"},
        {"data_id": 3, "rtu": "/dev/y", "parity": "Q"}]})");
    try {
        load_host_config(path, {});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.find('\n'), std::string::npos) << "one line for a log: " << what;
        for (const char* says : {"unknown key \"histroy\"", "device 1: \"baud\"", "device 3:"})
            EXPECT_NE(what.find(says), std::string::npos) << says << " in " << what;
        EXPECT_EQ(what.find("device 2"), std::string::npos) << what;
    }
}

// Options of the command line given in the file: the flag's name with '_',
// checked as the flag is, and the command line wins.
TEST_F(ConfigFolder, OptionsComeFromTheFileUnlessTheCommandLineGivesThem)
{
    namespace po = boost::program_options;
    // The starting values are also given as defaults, so any option that neither the command line
    // nor the file sets keeps them.
    int interval = 1000, retries = 1;
    double keep = 24;
    std::string http;
    po::options_description described;
    described.add_options()("interval-ms", po::value(&interval)->default_value(interval), "")(
        "retries", po::value(&retries)->default_value(retries), "")(
        "keep-records-hours", po::value(&keep)->default_value(keep), "")("quiet", "")("log", "")(
        "http", po::value(&http), "");
    // Only --retries is given here, so the file's "retries": 0 must lose to 3.
    const char* argv[] = {"poll", "--retries", "3"};
    po::variables_map given;
    po::store(po::parse_command_line(3, argv, described), given);
    po::notify(given);

    const std::string path = write("host.json", R"({"interval_ms": 250, "retries": 0, "keep_records_hours": 1.5,
        "quiet": true, "log": false, "http": "127.0.0.1:8083", "devices": [{"rtu": "/dev/x"}]})");
    // config_option_keys() lets the loader accept these top-level keys as options rather than
    // unknown keys. store_config_options then feeds them through described into given, which
    // changes the bound variables.
    const HostConfig config = load_host_config(path, {}, config_option_keys());
    store_config_options(path, config.options, described, given);
    // interval_ms reaches --interval-ms, with '_' for '-'. Its 250 replaces the default because
    // the command line did not give it, while retries stays 3.
    EXPECT_EQ(interval, 250);
    EXPECT_EQ(retries, 3);
    EXPECT_DOUBLE_EQ(keep, 1.5);
    // For a flag, true sets it and false leaves it absent from given.
    EXPECT_EQ(given.count("quiet"), 1u);
    EXPECT_EQ(given.count("log"), 0u);
    EXPECT_EQ(http, "127.0.0.1:8083");

    // Loading accepts each wrong value, since it is outside the try; only storing it refuses it,
    // and the error must name the key.
    for (const char* wrong : {R"("interval_ms": "soon")", R"("quiet": 1)", R"("retries": [1])"}) {
        const std::string bad = write("bad.json", std::string("{") + wrong + R"(, "devices": [{"rtu": "/dev/x"}]})");
        po::variables_map fresh;
        // Only the program name is parsed, so no option comes from the command line and the file's
        // value is the one checked.
        po::store(po::parse_command_line(1, argv, described), fresh);
        const HostConfig c = load_host_config(bad, {}, config_option_keys());
        try {
            store_config_options(bad, c.options, described, fresh);
            ADD_FAILURE() << "accepted " << wrong;
        } catch (const std::runtime_error& e) {
            // The key is taken up to the colon with its quotes: "interval_ms": "soon" gives
            // "interval_ms" in quotes, so the error must name the key quoted.
            const std::string key = std::string(wrong).substr(0, std::string(wrong).find(':'));
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

}  // namespace
