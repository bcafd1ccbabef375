#pragma once

// The host's alarm table: which alarms of which device are raised. The
// plug-in's threshold calls land here; every raise, clear and report becomes
// one event, queued with its own device from the moment it is raised and
// handed out with take_events(data_id). Devices are polled on several
// threads (one per line) and read from others (the web view, MQTT), so the
// table locks itself.

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xk83t_host {

// The host's own limits for an analog signal, by alarm signal id.
struct AnalogLimit {
    std::optional<float> high;
    std::optional<float> low;
    int level = 1;
};

struct AlarmEvent {
    enum class Kind { Raised, Cleared, Report };

    Kind kind;
    unsigned data_id;
    std::string id;
    int level = 0;
    // What the device said about the alarm, in the order given.
    std::vector<std::string> details;
    // The device's event number, once the history has logged the event
    // (0 without a history).
    unsigned long seq = 0;
    // When its cycle was written (0 until then).
    std::time_t at = 0;

    std::string line() const;
};

// "raised", "cleared" or "report", as the log and the live stream name them.
const char* kind_name(AlarmEvent::Kind kind);

struct ActiveAlarm {
    std::string id;
    int level;
    std::vector<std::string> details;
};

class AlarmTable {
public:
    void set_analog_limits(unsigned data_id, std::map<std::string, AnalogLimit> limits);

    // A boolean alarm state. signal is the name the device gives the
    // alarm's signal, value and text what it says about its value.
    void check_bool(unsigned data_id, int level, const std::string& signal, const std::string& id,
                    const std::string& value, const std::string& text, bool state);
    // An analog value, checked against the host's limits for that id.
    void check_analog(unsigned data_id, const std::string& id, const std::string& name, float value);
    void report(unsigned data_id, const std::string& id, float value);

    // Alarms a previous run left active: raised without a new event, and
    // cleared with one when the device says they have ended.
    void restore(unsigned data_id, const std::vector<ActiveAlarm>& alarms);

    // Ends every active alarm of a device that is gone (removed from the
    // configuration): each becomes a clear whose text is reason. The events
    // are returned, not kept for take_events(): they belong to no cycle of
    // the device. Its analog limits go too.
    std::vector<AlarmEvent> close_device(unsigned data_id, const std::string& reason);

    bool any_active(unsigned data_id) const;
    std::vector<ActiveAlarm> active(unsigned data_id) const;
    // The device's events since it was last asked, oldest first: those its
    // cycle raised and those raised while its record was restored. Another
    // device's events stay queued for that device.
    std::vector<AlarmEvent> take_events(unsigned data_id);
    // A device that is gone: its limits and queued events go with it; its
    // active alarms stay, as the history has them.
    void forget(unsigned data_id);

private:
    void set_state(unsigned data_id, const std::string& id, int level, std::vector<std::string> details, bool state);

    // Guards the three maps below; never held while calling out.
    mutable std::mutex mutex_;
    std::map<std::pair<unsigned, std::string>, ActiveAlarm> active_;
    std::map<unsigned, std::map<std::string, AnalogLimit>> limits_;
    std::map<unsigned, std::vector<AlarmEvent>> events_;  // by data id
};

// A float as the device's texts show it: nine significant digits.
std::string number_text(float value);

}  // namespace xk83t_host
