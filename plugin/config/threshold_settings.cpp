/*
 * Reads the "thresholdSetting" object of a settings document in two ways. read_mobile_alarms
 * stores each member's signal name and a semicolon-joined description, and logs the host's level
 * and value for that key. read_threshold_limits empties the four limit maps and refills them from
 * each member's keys, using kLimitKeys in the order of ThresholdMaps.
 */
#include "threshold_settings.h"

#include "number_text.h"

#include <sdk/console.h>

namespace xk83t {
namespace {

bool has_text(const Json::Value& member, const char* key)
{
    const Json::Value& v = member[key];
    // A key counts as present only when it is non-null and its text is non-empty; asString throws
    // on an object or array member.
    return !v.isNull() && !v.asString().empty();
}

}  // namespace

const std::array<LimitKeys, 4> kLimitKeys = {{
    {"Up", "UpValue", "UpReconverValue", "UpAlarmLevel", "001"},
    {"Up2", "Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002"},
    {"Low", "LowValue", "LowReconverValue", "LowAlarmLevel", "003"},
    {"Low2", "Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004"},
}};

void read_mobile_alarms(const Json::Value& settings, unsigned int data_id, HostThresholdTables host,
                        TextMap& alarm_info, TextMap& signal_names)
{
    console_line("here 1");
    const Json::Value& alarms = settings["thresholdSetting"];
    if (alarms.isNull())
        return;
    console_line("here 2");
    for (auto it = alarms.begin(); it != alarms.end(); ++it) {
        const std::string key = it.key().asString();
        console_line("here ", key);
        const Json::Value& member = alarms[key];
        if (!member.isObject())
            continue;
        if (!member["SignalName"].isNull())
            signal_names[key] = member["SignalName"].asString();

        std::string description;
        // The three parts are joined in this order, each followed by ";". A missing part leaves an
        // empty slot, e.g. "N1;;S3;".
        for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
            const Json::Value& v = member[part];
            if (!v.isNull())
                description += v.asString();
            else
                console_line(data_id, " ", part, " is missing");
            description += ";";
        }
        // operator[] inserts a zero entry into the host tables for any key they lack.
        console_line("mobile:", key, ":", description, " level:", host.levels[key], " value:", host.values[key]);
        alarm_info[key] = description;
    }
}

void read_threshold_limits(const Json::Value& settings, const ThresholdMaps& maps)
{
    for (ThresholdMap* map : maps)
        map->clear();
    const Json::Value& members = settings["thresholdSetting"];
    if (members.isNull() || !members.isObject())
        return;
    for (const Json::Value& member : members) {
        // Members without ID or SignalName text are skipped. Limits are keyed by signal name, so a
        // later member with the same name replaces the earlier one's limits.
        if (!member.isObject() || !has_text(member, "ID") || !has_text(member, "SignalName"))
            continue;
        const std::string id = member["ID"].asString();
        const std::string name = member["SignalName"].asString();
        for (std::size_t i = 0; i < maps.size(); ++i) {
            const LimitKeys& keys = kLimitKeys[i];
            // A limit is taken only when its value, recovery value and level are all present. Its
            // alarm id is ID plus the suffix, e.g. ID "7" gives "7001" for the first upper limit.
            if (!has_text(member, keys.value) || !has_text(member, keys.recover_value) ||
                !has_text(member, keys.level))
                continue;
            (*maps[i])[name] = ThresholdRule(id + keys.id_suffix, float_from_text(member[keys.value].asString()),
                                             float_from_text(member[keys.recover_value].asString()), false,
                                             int_from_text(member[keys.level].asString()));
        }
    }
}

}  // namespace xk83t
