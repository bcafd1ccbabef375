#include "metric_families.h"

#include "shared/cabinet_members.h"
#include "web/metrics_format.h"

#include <string>

namespace xk83t_host {

namespace {

// Which part of the cabinet a member belongs to, and so its name and labels.
enum class Part {
    kIncomer,        // "A路进线" + member; label side
    kFeeder,         // "A01" + member; labels side and feeder
    kFeederSwitch,   // "A1开关告警状态"; labels side and feeder
    kCabinet,        // the member's name as it is
};

enum class Value {
    kNumber,      // the member's number times the scale
    kAlarmState,  // 1 when the state is the alarm text, else 0
};

// From the document's unit to the family's: times, then divided by (a
// percentage divided by 100 reads back as the ratio it was written as).
struct Scale {
    double times;
    double divided_by;
};

struct MemberFamily {
    const char* family;
    const char* type;
    Part part;
    const char* member;  // after the part's label, or the whole name
    Value value;
    Scale scale;         // from the document's unit to the family's base unit
    const char* labels;  // fixed labels after the part's, e.g. the pole
    const char* help;    // names the member; a family's rows share its first row's
};

// Every member family's help ends so: the values are the gateway's latest
// poll, not read at the scrape.
constexpr const char* kFromLatestCycle = " As of the latest completed cycle.";

// The document's units are the device's: volts, amperes, kilowatts,
// kilowatt-hours, megohms, percent, degrees Celsius. Energy is a counter in
// joules, as Prometheus' base units ask; rate() over it gives watts.
constexpr Scale kSameUnit{1.0, 1.0};
constexpr Scale kKilowattsToWatts{1000.0, 1.0};
constexpr Scale kKilowattHoursToJoules{3.6e6, 1.0};
constexpr Scale kMegohmsToOhms{1e6, 1.0};
constexpr Scale kPercentToRatio{1.0, 100.0};

// Rows of one family are adjacent.
const MemberFamily kMemberFamilies[] = {
    {"xk83t_incomer_voltage_volts", "gauge", Part::kIncomer, "-电压", Value::kNumber, kSameUnit, "",
     "Incoming line voltage (路进线-电压)."},
    {"xk83t_incomer_current_amperes", "gauge", Part::kIncomer, "-电流", Value::kNumber, kSameUnit, "",
     "Incoming line current (路进线-电流)."},
    {"xk83t_incomer_power_watts", "gauge", Part::kIncomer, "-有功功率", Value::kNumber, kKilowattsToWatts, "",
     "Incoming line active power (路进线-有功功率, kW on the device)."},
    {"xk83t_incomer_energy_joules_total", "counter", Part::kIncomer, "-有功电能", Value::kNumber,
     kKilowattHoursToJoules, "", "Incoming line active energy (路进线-有功电能, kWh on the device)."},
    {"xk83t_incomer_insulation_resistance_ohms", "gauge", Part::kIncomer, "-正极绝缘电阻", Value::kNumber,
     kMegohmsToOhms, "pole=\"positive\"",
     "Incoming line insulation resistance by pole (路进线-正极绝缘电阻, 路进线-负极绝缘电阻, MΩ on the device)."},
    {"xk83t_incomer_insulation_resistance_ohms", "gauge", Part::kIncomer, "-负极绝缘电阻", Value::kNumber,
     kMegohmsToOhms, "pole=\"negative\"", ""},
    {"xk83t_incomer_load_ratio", "gauge", Part::kIncomer, "-电流负载比", Value::kNumber, kPercentToRatio, "",
     "Incoming line current over its rating, 0-1 (路进线-电流负载比)."},
    {"xk83t_incomer_switch_alarm", "gauge", Part::kIncomer, "开关告警状态", Value::kAlarmState, kSameUnit, "",
     "1 when the incoming line's switch is in alarm (路进线开关告警状态 告警)."},
    {"xk83t_incomer_surge_protector_alarm", "gauge", Part::kIncomer, "防雷器告警状态", Value::kAlarmState, kSameUnit, "",
     "1 when the incoming line's surge protector is in alarm (路进线防雷器告警状态 告警)."},
    {"xk83t_feeder_voltage_volts", "gauge", Part::kFeeder, "电压", Value::kNumber, kSameUnit, "",
     "Feeder voltage (A01电压 …); feeders not in use are left out."},
    {"xk83t_feeder_current_amperes", "gauge", Part::kFeeder, "电流", Value::kNumber, kSameUnit, "",
     "Feeder current (A01电流 …); feeders not in use are left out."},
    {"xk83t_feeder_insulation_resistance_ohms", "gauge", Part::kFeeder, "绝缘电阻", Value::kNumber,
     kMegohmsToOhms, "", "Feeder insulation resistance (A01绝缘电阻 …, MΩ on the device)."},
    {"xk83t_feeder_power_watts", "gauge", Part::kFeeder, "有功功率", Value::kNumber, kKilowattsToWatts, "",
     "Feeder active power (A01有功功率 …, kW on the device)."},
    {"xk83t_feeder_energy_joules_total", "counter", Part::kFeeder, "有功电能", Value::kNumber,
     kKilowattHoursToJoules, "", "Feeder active energy (A01有功电能 …, kWh on the device)."},
    {"xk83t_feeder_load_ratio", "gauge", Part::kFeeder, "电流负载比", Value::kNumber, kPercentToRatio, "",
     "Feeder current over its rating, 0-1 (A01电流负载比 …)."},
    {"xk83t_feeder_switch_alarm", "gauge", Part::kFeederSwitch, "", Value::kAlarmState, kSameUnit, "",
     "1 when the feeder's switch is in alarm (A1开关告警状态 告警 …)."},
    {"xk83t_system_alarm", "gauge", Part::kCabinet, "系统总告警状态", Value::kAlarmState, kSameUnit, "",
     "1 when the device reports its system alarm (系统总告警状态 告警)."},
    {"xk83t_cabinet_temperature_celsius", "gauge", Part::kCabinet, "环境温度", Value::kNumber, kSameUnit, "",
     "Temperature in the cabinet (环境温度)."},
    {"xk83t_cabinet_humidity_ratio", "gauge", Part::kCabinet, "环境湿度", Value::kNumber, kPercentToRatio, "",
     "Relative humidity in the cabinet, 0-1 (环境湿度)."},
};

// The sample's value, or false when the member is missing or of another type.
bool sample_value(const DocumentReading& document, const DocumentMember* member, Value kind, Scale scale,
                  double& value)
{
    if (!member)
        return false;
    if (kind == Value::kAlarmState) {
        if (member->kind != DocumentMember::Kind::Text)
            return false;
        value = state_in_alarm(document, *member) ? 1.0 : 0.0;
        return true;
    }
    if (member->number == DocumentMember::kNoNumber)
        return false;
    value = real_of(document, *member) * scale.times / scale.divided_by;
    return true;
}

void sample(std::ostream& out, const MemberFamily& row, const std::string& labels, const DocumentReading& document,
            const std::string& member)
{
    double value = 0;
    if (!sample_value(document, find_member(document, member), row.value, row.scale, value))
        return;
    out << row.family << '{' << labels;
    if (*row.labels)
        out << ',' << row.labels;
    out << "} " << metric_number(value) << '\n';
}

std::string device_labels(unsigned data_id)
{
    return "device=\"" + std::to_string(data_id) + "\"";
}

std::string side_labels(unsigned data_id, char side)
{
    return device_labels(data_id) + ",side=\"" + side + "\"";
}

std::string feeder_labels(unsigned data_id, char side, int number)
{
    return side_labels(data_id, side) + ",feeder=\"" + std::to_string(number) + "\"";
}

void samples(std::ostream& out, const MemberFamily& row, const DeviceDocument& d)
{
    const DocumentReading& doc = *d.document;
    switch (row.part) {
    case Part::kIncomer:
        for (char side : kCabinetSides)
            sample(out, row, side_labels(d.data_id, side), doc, incomer_member(side, row.member));
        return;
    case Part::kFeeder:
    case Part::kFeederSwitch:
        for (char side : kCabinetSides)
            for (int n = 1; n <= kFeedersPerSide; ++n)
                if (feeder_in_use(doc, side, n))
                    sample(out, row, feeder_labels(d.data_id, side, n), doc,
                           row.part == Part::kFeeder ? feeder_member(side, n, row.member)
                                                     : feeder_switch_member(side, n));
        return;
    case Part::kCabinet:
        sample(out, row, device_labels(d.data_id), doc, row.member);
        return;
    }
}

void feeders_in_use(std::ostream& out, const std::vector<DeviceDocument>& devices)
{
    constexpr const char* kFamily = "xk83t_feeder_in_use";
    metric_family(out, kFamily, "gauge",
                  "0 for a feeder the device reports as not in use (开关告警状态 未启用), whose other series are "
                  "left out; else 1.");
    for (const DeviceDocument& d : devices)
        for (char side : kCabinetSides)
            for (int n = 1; n <= kFeedersPerSide; ++n)
                out << kFamily << '{' << feeder_labels(d.data_id, side, n) << "} "
                    << (feeder_in_use(*d.document, side, n) ? 1 : 0) << '\n';
}

// The identity registers as labels of one info series: the raw register
// values, as the document shows them (the device gives no meaning to read).
struct IdentityLabel {
    const char* label;
    const char* member;
};
const IdentityLabel kIdentityLabels[] = {
    {"hardware_code", "系统硬件编码"},
    {"software_version", "系统软件版本号"},
    {"serial_1", "系统序列号1"},
    {"serial_2", "系统序列号2"},
};

void device_info(std::ostream& out, const std::vector<DeviceDocument>& devices)
{
    constexpr const char* kFamily = "xk83t_device_info";
    metric_family(out, kFamily, "gauge",
                  "1, with the device's identity registers as labels (系统硬件编码, 系统软件版本号, 系统序列号1, "
                  "系统序列号2).");
    for (const DeviceDocument& d : devices) {
        out << kFamily << '{' << device_labels(d.data_id);
        for (const IdentityLabel& i : kIdentityLabels) {
            const std::optional<double> number = number_member(*d.document, i.member);
            out << ',' << i.label << "=\"" << (number ? metric_number(*number) : std::string()) << '"';
        }
        out << "} 1\n";
    }
}

}  // namespace

void write_member_families(std::ostream& out, const std::vector<DeviceDocument>& devices)
{
    const char* previous = "";
    for (const MemberFamily& row : kMemberFamilies) {
        if (std::string(row.family) != previous)
            metric_family(out, row.family, row.type, std::string(row.help) + kFromLatestCycle);
        previous = row.family;
        for (const DeviceDocument& d : devices)
            samples(out, row, d);
    }
    feeders_in_use(out, devices);
    device_info(out, devices);
}

}  // namespace xk83t_host
