// The metric families against the document of the same cycle: a frozen
// simulator with its alarms raised, so that every cycle shows the same
// values, some states are in alarm and some feeders are not in use.

#include "http_client.h"
#include "web/http_metrics.h"
#include "web_host.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace xk83t_http_test;
using namespace std::chrono_literals;

namespace {


// "family{labels}" to its value, every sample of the text.
std::map<std::string, double> samples(const std::string& text)
{
    // Each sample line is split at its last space: the text before it is the key, exactly as
    // "family{labels}" is printed, and the text after it is parsed as a double. A later line with
    // the same key overwrites an earlier one, and "#" lines (HELP, TYPE) are skipped.
    std::map<std::string, double> all;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.rfind(' ');
        all[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
    return all;
}

// What README promises: which member each family carries, and its scale
// from the device's unit to the family's base unit.
enum class Where { kIncomer, kFeeder, kFeederSwitch, kCabinet };
// One expected pairing of a family with a document member. How `scale` is applied is shown at the
// expected-value step of the first test: 0 means a state, below 1 means divide, and otherwise
// multiply.
struct Promise {
    const char* family;
    Where where;
    const char* member;  // after "A路进线" or "A01"; the whole name for the cabinet
    double scale;        // 0: a state, 1 when 告警
    const char* labels;  // after the part's own
};
// A member that lands in one family under two label sets appears twice, like the two insulation
// resistances that differ only by their pole label. Every row is checked on both sides, A and B.
const Promise kPromises[] = {
    {"xk83t_incomer_voltage_volts", Where::kIncomer, "-电压", 1, ""},
    {"xk83t_incomer_current_amperes", Where::kIncomer, "-电流", 1, ""},
    {"xk83t_incomer_power_watts", Where::kIncomer, "-有功功率", 1000, ""},
    {"xk83t_incomer_energy_joules_total", Where::kIncomer, "-有功电能", 3.6e6, ""},
    {"xk83t_incomer_insulation_resistance_ohms", Where::kIncomer, "-正极绝缘电阻", 1e6, ",pole=\"positive\""},
    {"xk83t_incomer_insulation_resistance_ohms", Where::kIncomer, "-负极绝缘电阻", 1e6, ",pole=\"negative\""},
    {"xk83t_incomer_load_ratio", Where::kIncomer, "-电流负载比", 0.01, ""},
    {"xk83t_incomer_switch_alarm", Where::kIncomer, "开关告警状态", 0, ""},
    {"xk83t_incomer_surge_protector_alarm", Where::kIncomer, "防雷器告警状态", 0, ""},
    {"xk83t_feeder_voltage_volts", Where::kFeeder, "电压", 1, ""},
    {"xk83t_feeder_current_amperes", Where::kFeeder, "电流", 1, ""},
    {"xk83t_feeder_insulation_resistance_ohms", Where::kFeeder, "绝缘电阻", 1e6, ""},
    {"xk83t_feeder_power_watts", Where::kFeeder, "有功功率", 1000, ""},
    {"xk83t_feeder_energy_joules_total", Where::kFeeder, "有功电能", 3.6e6, ""},
    {"xk83t_feeder_load_ratio", Where::kFeeder, "电流负载比", 0.01, ""},
    {"xk83t_feeder_switch_alarm", Where::kFeederSwitch, "开关告警状态", 0, ""},
    {"xk83t_system_alarm", Where::kCabinet, "系统总告警状态", 0, ""},
    {"xk83t_cabinet_temperature_celsius", Where::kCabinet, "环境温度", 1, ""},
    {"xk83t_cabinet_humidity_ratio", Where::kCabinet, "环境湿度", 0.01, ""},
};
// Members no family carries: the device's identity (in xk83t_signal).
const std::set<std::string> kIdentity = {"系统硬件编码", "系统软件版本号", "系统序列号1", "系统序列号2"};

// One series the metrics should hold: the document member it comes from, its labels without the
// family's extra ones, and whether its feeder is in use.
struct Series {
    std::string member;
    std::string labels;
    bool feeder_in_use;
};

// Expands a promise into its series. For an incomer that is one per side, for a feeder family 48
// per side, and for the cabinet one series labelled only by device. Incomer and cabinet series are
// always in use.
std::vector<Series> series_of(const Promise& p, const Json::Value& document)
{
    std::vector<Series> all;
    for (const char side : {'A', 'B'}) {
        const std::string side_labels = "device=\"1\",side=\"" + std::string(1, side) + "\"";
        if (p.where == Where::kIncomer)
            all.push_back({std::string(1, side) + "路进线" + p.member, side_labels, true});
        if (p.where != Where::kFeeder && p.where != Where::kFeederSwitch)
            continue;
        for (int n = 1; n <= 48; ++n) {
            // "%c%02d" writes at most three characters plus the terminator for n up to 48, so 8
            // bytes is enough.
            char label[8];
            std::snprintf(label, sizeof label, "%c%02d", side, n);
            // A feeder counts as not in use only when this state reads "未启用". A missing member
            // reads as the null value, whose asString() is "", so it counts as in use.
            const std::string state = document[std::string(1, side) + std::to_string(n) + "开关告警状态"].asString();
            // Feeder measurements use the zero-padded name (n=7 gives "A07电流"), while the switch
            // state uses the unpadded one ("A7开关告警状态").
            all.push_back({p.where == Where::kFeeder ? label + std::string(p.member)
                                                     : std::string(1, side) + std::to_string(n) + p.member,
                           side_labels + ",feeder=\"" + std::to_string(n) + "\"", state != "未启用"});
        }
    }
    // Added after the side loop so the cabinet series appears once, not once per side.
    if (p.where == Where::kCabinet)
        all.push_back({p.member, "device=\"1\"", true});
    return all;
}

class MetricFamilies : public ::testing::Test {
protected:
    // A single host serves every test in the suite. Both arguments matter: frozen values let the
    // document and /metrics, fetched separately, agree, and the raised alarms are what the alarm
    // count below depends on.
    static void SetUpTestSuite()
    {
        dir_ = new xk83t_e2e::ScratchDir;
        host_ = new WebHost(*dir_, {"--frozen", "--alarm"});
        ASSERT_TRUE(host_->wait_for_cycles(1, 20s)) << host_->output();
    }
    static void TearDownTestSuite()
    {
        // Deleted in reverse order of creation: the host goes before the scratch directory it was
        // given.
        delete host_;
        delete dir_;
    }
    static xk83t_e2e::ScratchDir* dir_;
    static WebHost* host_;
};

xk83t_e2e::ScratchDir* MetricFamilies::dir_ = nullptr;
WebHost* MetricFamilies::host_ = nullptr;

// Every member of every part, in the family README names, at the member's
// value in the family's unit; feeders not in use only in xk83t_feeder_in_use.
TEST_F(MetricFamilies, EveryFamilyCarriesTheDocumentsMember)
{
    const HttpResult document = http_get(host_->port(), "/api/devices/1/document");
    const HttpResult metrics = http_get(host_->port(), "/metrics");
    ASSERT_EQ(document.status, 200);
    ASSERT_EQ(metrics.status, 200);
    const Json::Value doc = xk83t_e2e::parse_json(document.body);
    // Both fetches are parsed only after both statuses are checked, so a failed request stops the
    // test before any comparison.
    const std::map<std::string, double> values = samples(metrics.body);

    std::set<std::string> carried;
    int in_alarm = 0;
    int not_in_use = 0;
    for (const Promise& p : kPromises) {
        for (const Series& s : series_of(p, doc)) {
            // Built to match the keys of samples(), e.g.
            // `xk83t_incomer_insulation_resistance_ohms{device="1",side="A",pole="negative"}`.
            const std::string key = std::string(p.family) + "{" + s.labels + p.labels + "}";
            ASSERT_TRUE(doc.isMember(s.member)) << s.member;
            // A feeder that is not in use must show none of its families. It is still marked
            // carried, so the last check does not report its members as unmapped.
            if (!s.feeder_in_use) {
                EXPECT_EQ(values.count(key), 0u) << key << " is out of use and still shown";
                carried.insert(s.member);
                continue;
            }
            const auto found = values.find(key);
            if (found == values.end()) {
                ADD_FAILURE() << "no " << key << " for " << s.member;
                continue;
            }
            const Json::Value& member = doc[s.member];
            // Worked examples: "告警" gives 1 and any other string gives 0. Humidity 47.5 with scale
            // 0.01 gives 47.5/100 = 0.475. Energy 12.5 with scale 3.6e6 gives 4.5e7.
            const double expected = p.scale == 0   ? (member.asString() == "告警" ? 1.0 : 0.0)
                                    : p.scale < 1 ? member.asDouble() / (1 / p.scale)
                                                  : member.asDouble() * p.scale;
            EXPECT_DOUBLE_EQ(found->second, expected) << key << " against " << s.member << " = " << member.toStyledString();
            // Counts only state families that come out at 1; measured values never add to it.
            in_alarm += p.scale == 0 && expected == 1.0;
            carried.insert(s.member);
        }
    }
    // The simulator's alarms: line A's switch, line B's surge protector,
    // feeder switches A07 and B12, the system alarm.
    EXPECT_EQ(in_alarm, 5);

    // Unlike the other feeder families, the in-use gauge must be present for all 96 feeders, with
    // a value of 0 or 1.
    for (const char side : {'A', 'B'})
        for (int n = 1; n <= 48; ++n) {
            const std::string key = "xk83t_feeder_in_use{device=\"1\",side=\"" + std::string(1, side) +
                                    "\",feeder=\"" + std::to_string(n) + "\"}";
            const bool in_use = doc[std::string(1, side) + std::to_string(n) + "开关告警状态"].asString() != "未启用";
            ASSERT_EQ(values.count(key), 1u) << key;
            EXPECT_EQ(values.at(key), in_use ? 1.0 : 0.0) << key;
            not_in_use += !in_use;
        }
    EXPECT_EQ(not_in_use, 8 + 10);  // A41-A48, B39-B48

    // No member of the cabinet is left without a family.
    for (const std::string& name : doc.getMemberNames())
        if ((doc[name].isNumeric() || doc[name].isString()) && !kIdentity.count(name) && name != "更新时间") {
            EXPECT_TRUE(carried.count(name)) << name << " is in no family";
        }
}

// The families keep Prometheus' rules: promtool finds nothing to say.
TEST_F(MetricFamilies, PromtoolFindsTheTextClean)
{
    const HttpResult metrics = http_get(host_->port(), "/metrics");
    ASSERT_EQ(metrics.status, 200);
    // The environment variable takes precedence over the build-time XK83T_PROMTOOL. An empty
    // result skips the test instead of failing it.
    const char* promtool = std::getenv("XK83T_PROMTOOL");
    const std::string tool = promtool ? promtool : XK83T_PROMTOOL;
    if (tool.empty())
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    const std::string file = dir_->file("families.txt");
    std::ofstream(file) << metrics.body;
    const std::string out = dir_->file("families-promtool.out");
    // Output and errors go to one file, so the test needs both a zero exit status and an empty
    // report.
    const int code = std::system((tool + " check metrics < " + file + " > " + out + " 2>&1").c_str());
    EXPECT_EQ(code, 0) << xk83t_e2e::read_file(out);
    EXPECT_EQ(xk83t_e2e::read_file(out), "");
}

// The families from a document made here, without a host: what a member's
// value, type or absence makes of its series.
struct DocumentCase {
    const char* name;
    std::string document;  // the 801 text
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
};

// Lets gtest print a parameter by its case name rather than dumping the structure.
void PrintTo(const DocumentCase& c, std::ostream* out)
{
    *out << c.name;
}

class MetricFamiliesOfADocument : public ::testing::TestWithParam<DocumentCase> {};

// Builds the view in memory without a host: one device with data_id 3, so every series carries
// device="3". Its reading is parsed from the same text it holds.
TEST_P(MetricFamiliesOfADocument, ShowWhatTheDocumentHolds)
{
    const DocumentCase& c = GetParam();
    xk83t_host::HostView view;
    xk83t_host::DeviceView d;
    d.data_id = 3;
    d.document = std::make_shared<const std::string>(c.document);
    d.reading = std::make_shared<const xk83t_host::DocumentReading>(xk83t_host::read_document(c.document));
    view.devices.push_back(d);
    const std::string text = xk83t_host::metrics_text(view);
    for (const std::string& line : c.shown)
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " missing from\n" << text;
    for (const std::string& part : c.not_shown)
        EXPECT_EQ(text.find(part), std::string::npos) << part << " shown in\n" << text;
}

// Cases: energy 12.5×3.6e6 prints as 4.5e+07, and an absent member shows no series. A new value
// replaces the old one. "未启用" hides a feeder's measurements and switch state and sets in_use to 0.
// Any state other than "告警" gives 0. A string, null or array in a numeric member shows nothing. A
// missing serial gives an empty label. A non-object or unparsable document still yields
// cycles_total 0 but no feeder or signal series.
INSTANTIATE_TEST_SUITE_P(
    Http, MetricFamiliesOfADocument,
    ::testing::Values(
        DocumentCase{"AMember",
                     R"({"A01电流": 5.43, "B路进线-有功电能": 12.5, "环境湿度": 47.5})",
                     {"xk83t_feeder_current_amperes{device=\"3\",side=\"A\",feeder=\"1\"} 5.43",
                      "xk83t_incomer_energy_joules_total{device=\"3\",side=\"B\"} 4.5e+07",
                      "xk83t_cabinet_humidity_ratio{device=\"3\"} 0.475",
                      "xk83t_feeder_in_use{device=\"3\",side=\"A\",feeder=\"1\"} 1"},
                     {"xk83t_incomer_voltage_volts{"}},
        DocumentCase{"TheMemberChanged", R"({"A01电流": 7.25})",
                     {"xk83t_feeder_current_amperes{device=\"3\",side=\"A\",feeder=\"1\"} 7.25"},
                     {" 5.43"}},
        DocumentCase{"FeederNotInUse", R"({"A01电流": 0, "A1开关告警状态": "未启用", "A2开关告警状态": "告警"})",
                     {"xk83t_feeder_in_use{device=\"3\",side=\"A\",feeder=\"1\"} 0",
                      "xk83t_feeder_switch_alarm{device=\"3\",side=\"A\",feeder=\"2\"} 1"},
                     {"xk83t_feeder_current_amperes{device=\"3\",side=\"A\",feeder=\"1\"}",
                      "xk83t_feeder_switch_alarm{device=\"3\",side=\"A\",feeder=\"1\"}"}},
        DocumentCase{"StatesOtherThanTheAlarm", R"({"A路进线开关告警状态": "正常", "B路进线防雷器告警状态": "?"})",
                     {"xk83t_incomer_switch_alarm{device=\"3\",side=\"A\"} 0",
                      "xk83t_incomer_surge_protector_alarm{device=\"3\",side=\"B\"} 0"},
                     {}},
        DocumentCase{"MembersOfAnotherType", R"({"A01电流": "5.43", "A路进线-电压": null, "环境温度": [25]})",
                     {}, {"xk83t_feeder_current_amperes{", "xk83t_incomer_voltage_volts{",
                          "xk83t_cabinet_temperature_celsius{"}},
        DocumentCase{"Identity", R"({"系统硬件编码": 2097, "系统软件版本号": 261, "系统序列号1": 8228})",
                     {"xk83t_device_info{device=\"3\",hardware_code=\"2097\",software_version=\"261\","
                      "serial_1=\"8228\",serial_2=\"\"} 1"},
                     {}},
        DocumentCase{"NotAnObject", "[1, 2]", {"xk83t_cycles_total{device=\"3\"} 0"},
                     {"xk83t_feeder_in_use{", "xk83t_signal{"}},
        DocumentCase{"NotJson", "{\"A01电流\": 5", {"xk83t_cycles_total{device=\"3\"} 0"},
                     {"xk83t_feeder_current_amperes{", "xk83t_feeder_in_use{"}}));

}  // namespace
