/*
 * Supplies the fixtures the benchmarks share: a clock, host and console that install themselves on
 * construction and restore what they replaced on destruction, reply words for every block of the
 * register plan, and a driver that feeds them through one polling cycle. numeric_signals runs one
 * cycle on a fresh device to find the document's real-valued members. install_rules writes each
 * alarm mode's rules on those names under the device's lock.
 */
#include "bench_support.h"

#include <acquisition/register_plan.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdio>

namespace xk83t_bench {

TickingClock::TickingClock()
    : now_(boost::posix_time::time_from_string("2024-03-05 07:04:09")), previous_(xk83t::set_clock_source(this))
{
}

TickingClock::~TickingClock()
{
    xk83t::set_clock_source(previous_);
}

// Moves one second before each reading, so the first reading is one second past the start.
// epoch_seconds reads the current time without moving it.
boost::posix_time::ptime TickingClock::local_time()
{
    now_ += boost::posix_time::seconds(1);
    return now_;
}

std::time_t TickingClock::epoch_seconds()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return static_cast<std::time_t>((now_ - epoch).total_seconds());
}

// Host and console are swapped in here and put back in reverse order in the destructor. The clock_
// member installs and restores its own source.
BenchProcess::BenchProcess()
    : previous_(set_host_services(&host_)), previous_console_(xk83t::set_console_sink(&console_))
{
}

BenchProcess::~BenchProcess()
{
    xk83t::set_console_sink(previous_console_);
    set_host_services(previous_);
}

namespace {

// A two-register measurement: high word first, small values in the low one.
unsigned short measurement_word(int reg, int variant)
{
    // Even registers from 4 up are high words and read 0, so each pair's value is its low word.
    const bool high_half = (reg - 4) % 2 == 0;
    if (high_half)
        return 0;
    const unsigned spread = (static_cast<unsigned>(reg) * 2654435761u >> 20) % 5000u;
    // Low words fall between 1000 and 5999, plus 3 per variant, so variant 1 raises each one by 3.
    return static_cast<unsigned short>(1000u + spread + 3u * static_cast<unsigned>(variant));
}

unsigned short plant_word(int reg, int variant)
{
    switch (reg) {
    case 0:
        return 0x0083;  // hardware code
    case 1:
        return 0x0102;  // software version
    case 2:
        return 0x1234;
    case 3:
        return 0x5678;
    case 4197:
        return static_cast<unsigned short>(253 + variant);  // 25.3 degrees
    case 4198:
        return 600;  // 60 per cent
    default:
        break;
    }
    // From 4096 up, every register from 4101 that is a multiple of 17 reads 2 (4114, for one), and
    // the rest read 0.
    if (reg < 4096)
        return measurement_word(reg, variant);
    // States: a few switches not enabled, nothing in alarm.
    return reg >= 4101 && reg % 17 == 0 ? 2 : 0;
}

}  // namespace

std::vector<std::vector<unsigned short>> plant_replies(int variant)
{
    std::vector<std::vector<unsigned short>> replies;
    for (const xk83t::BlockRead& block : xk83t::kRegisterPlan) {
        std::vector<unsigned short> words;
        for (int reg = block.start; reg < block.start + block.count; ++reg)
            words.push_back(plant_word(reg, variant));
        replies.push_back(std::move(words));
    }
    return replies;
}

void run_cycle(XK83T& device, const std::vector<std::vector<unsigned short>>& replies)
{
    // RefreshStatus sends the first read, and each delivered reply advances the device's state
    // word, so the replies must come in plan order and in plan number.
    device.RefreshStatus();
    for (const std::vector<unsigned short>& words : replies)
        deliver_reply(device, words.data(), static_cast<unsigned>(words.size()));
}

std::vector<NumericSignal> numeric_signals()
{
    XK83T device;
    run_cycle(device, plant_replies(0));
    const Json::Value document = device.document();
    std::vector<NumericSignal> signals;
    for (auto it = document.begin(); it != document.end(); ++it)
        if (it->isDouble())
            signals.push_back({it.name(), it->asDouble()});
    return signals;
}

namespace {

std::string numbered(const char* prefix, std::size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%06zu", prefix, n);
    return text;
}

// Each writes the device's tables through g (mutex_ held) and the host's
// own tables on host.
void add_ai_rule(XK83T::Guarded& g, SMDVDevice& host, const NumericSignal& signal, std::size_t n)
{
    // numbered("0418", 0) gives 0418000000; the two character changes below turn the alarm id into
    // 0416000010.
    const std::string id = numbered("0418", n);  // ten characters
    g.ai_rule_map[signal.name] = {id, signal.name};
    std::string alarm_id = id;
    alarm_id[3] = '6';
    alarm_id[8] = '1';
    SMDVDevice::BAOSetting setting;
    setting.change_report = true;
    setting.change_step = 0.02f;
    setting.period_report = true;
    setting.period_minutes = 5;
    host.bao_settings_[alarm_id] = setting;
}

void add_alarm_rule(XK83T::Guarded& g, SMDVDevice& host, const NumericSignal& signal, std::size_t n)
{
    // The rule text is the alarm key and upper, which evaluate_alarm_rules splits at the first
    // ','. The level is 1 to 3, never the 0 that skips a rule. The threshold is 1.1 times the
    // value, so a positive value stays below it.
    const std::string key = signal.name + "过高";
    g.alarm_rule_map[signal.name + "_high"] = key + ",upper";
    host.threshold_level_map_[key] = 1 + static_cast<int>(n % 3);
    host.threshold_value_map_[key] = static_cast<float>(signal.value * 1.1);
    g.alarm_info_map[key] = numbered("0418-", n) + ";" + numbered("0418", n) + ";1;";
    g.signal_name_map[key] = key;
}

// Upper limits above the value and lower ones below it, except every eighth
// signal, which is above its first upper limit: a plant with a few alarms.
void add_limits(XK83T::Guarded& g, const NumericSignal& signal, std::size_t n)
{
    const std::string id = numbered("0418", n);
    const float v = static_cast<float>(signal.value);
    // Every eighth signal, starting with the first, gets its first upper limit at 0.9 times its
    // value: a value of 100 gives limit 90 and second value 88.2.
    const float up = n % 8 == 0 ? v * 0.9f : v * 1.2f;
    g.up_threshold_map[signal.name] = {id + "001", up, up * 0.98f, false, 1};
    g.up2_threshold_map[signal.name] = {id + "002", v * 1.5f, v * 1.47f, false, 2};
    g.low_threshold_map[signal.name] = {id + "003", v * 0.8f, v * 0.82f, false, 1};
    g.low2_threshold_map[signal.name] = {id + "004", v * 0.5f, v * 0.52f, false, 2};
}

}  // namespace

std::size_t install_rules(XK83T& device, int mode, std::size_t ruled, const std::vector<NumericSignal>& signals)
{
    return device.with_lock([&](XK83T::Guarded& g) {
        g.alarm_mode = mode;
        // Mode kModeAnalogRules also maps the system alarm member to an id, and that entry is not
        // counted in the returned total.
        if (mode == xk83t::kModeAnalogRules)
            g.alarm_rule_map["系统总告警状态"] = "041830100";
        std::size_t rules = 0;
        for (std::size_t i = 0; i < std::min(ruled, signals.size()); ++i) {
            switch (mode) {
            case xk83t::kModeAnalogRules:
                add_ai_rule(g, device, signals[i], i);
                rules += 1;
                break;
            case xk83t::kModeAlarmRules:
                add_alarm_rule(g, device, signals[i], i);
                rules += 1;
                break;
            case xk83t::kModeThresholdLimits:
                add_limits(g, signals[i], i);
                // Each signal's four limits count as four rules, and a mode outside these three
                // adds none.
                rules += 4;
                break;
            default:
                break;
            }
        }
        return rules;
    });
}

}  // namespace xk83t_bench
