#pragma once

// What every benchmark shares: a host that does nothing, a clock that moves
// one second per cycle (so every cycle is a newer one and the document is
// due again), a console that keeps no line, the replies of one polling cycle
// and the rule sets of each alarm mode.

#include <config/alarm_mode.h>
#include <control/control_codes.h>
#include <device/xk83t.h>
#include <sdk/clock.h>
#include <sdk/console.h>
#include <sdk/host_services.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace xk83t_bench {

// Accepts every call; the plug-in's own work is all that is measured.
class QuietHost : public HostServices {};

// Drops each line once the plug-in has formatted it, so the measured path
// still builds every line as it would for the host.
class DiscardedConsole : public xk83t::ConsoleSink {
public:
    void line(std::string_view) override {}
};

// Every reading of the local time is one second after the one before.
class TickingClock : public xk83t::ClockSource {
public:
    TickingClock();
    ~TickingClock() override;
    boost::posix_time::ptime local_time() override;
    std::time_t epoch_seconds() override;

private:
    boost::posix_time::ptime now_;
    xk83t::ClockSource* previous_;
};

// Installs the quiet host, the ticking clock and the discarded console for
// as long as it lives.
class BenchProcess {
public:
    BenchProcess();
    ~BenchProcess();
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

private:
    QuietHost host_;
    HostServices* previous_;
    TickingClock clock_;
    DiscardedConsole console_;
    xk83t::ConsoleSink* previous_console_;
};

// The reply words of each read of the register plan, from a plausible
// 48 V plant; `variant` shifts the measurements a little, as successive
// cycles would.
std::vector<std::vector<unsigned short>> plant_replies(int variant);

// One whole polling cycle: RefreshStatus, then the 41 replies; the last one
// completes the cycle (RoundDone).
void run_cycle(XK83T& device, const std::vector<std::vector<unsigned short>>& replies);

// The document's numeric members with their values after a cycle over
// plant_replies(0), in the document's order: every signal a rule can name.
struct NumericSignal {
    std::string name;
    double value;
};
std::vector<NumericSignal> numeric_signals();

// Sets the alarm mode and rules on the first `ruled` signals (all of them,
// half, none: each feeder's six quantities stay together, so a part is
// like the whole). Mode 1: an AI rule each with report settings on the
// host, and the system alarm's id. Mode 3: an ALARM rule each,
// with the host's level and threshold and the alarm texts. Mode 5: the four
// limits on each. Returns the number of rules evaluated per cycle.
std::size_t install_rules(XK83T& device, int mode, std::size_t ruled, const std::vector<NumericSignal>& signals);

}  // namespace xk83t_bench
