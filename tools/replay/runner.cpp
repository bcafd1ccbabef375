/*
 * Runs a parsed scenario step by step against the plug-in linked into the process, tracing each
 * call's result or exception. ScenarioRun maps each step's action name to a handler. The handlers
 * create and destroy the device, set and advance the scenario clock, write and remove files, and
 * call the device's entry points, answering its Modbus reads through the request TracingHost holds
 * as outstanding. A ScenarioError stops the run with status 2, while exceptions from the plug-in
 * are traced and the run goes on. run_scenario parses every step first, sets up the working
 * directory, then runs the steps in order.
 */
#include "runner.h"

#include "hex.h"
#include "local_time_text.h"
#include "scenario.h"
#include "scenario_clock.h"
#include "trace.h"
#include "tracing_host.h"

#include <control/control_codes.h>
#include <device/xk83t.h>
#include <provider/get_providers.h>
#include <toolkit/console_lines.h>
#include <toolkit/plugin_device.h>
#include <toolkit/workdir.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

namespace xk83t_replay {
namespace {

namespace fs = std::filesystem;

// A fixed starting time makes traces repeat from run to run; "clock" and "advance" steps move it.
const char* const kStartTime = "2024-01-01 00:00:00";
// A cycle that has not finished after this many replies never will.
constexpr int kMostRepliesPerCycle = 10000;

using ResultFields = std::vector<TraceField>;

// Trace numbers go through Int64 so that a long long fits.
Json::Value number(long long n)
{
    return Json::Value(static_cast<Json::Int64>(n));
}

class ScenarioRun {
public:
    // trace_ is initialised before console_, whose callback writes to it.
    explicit ScenarioRun(TraceWriter& trace)
        : trace_(trace),
          console_([this](std::string_view text) { trace_console(text); }),
          host_(trace),
          clock_(*local_time_from_text(kStartTime))
    {
    }

    void run(const Step& step)
    {
        using Handler = void (ScenarioRun::*)(const Step&);
        // Built once, on the first step, and shared by every later run.
        static const std::map<std::string, Handler> handlers = {
            {"create", &ScenarioRun::create},         {"clock", &ScenarioRun::set_clock},
            {"advance", &ScenarioRun::advance},       {"file", &ScenarioRun::write_file},
            {"remove", &ScenarioRun::remove_file},    {"settings", &ScenarioRun::settings},
            {"refresh", &ScenarioRun::refresh},       {"reply", &ScenarioRun::reply},
            {"error", &ScenarioRun::error},           {"cycle", &ScenarioRun::cycle},
            {"poll", &ScenarioRun::poll},             {"control", &ScenarioRun::control},
            {"load_cache", &ScenarioRun::load_cache}, {"get_value", &ScenarioRun::get_value},
            {"host", &ScenarioRun::host},             {"destroy", &ScenarioRun::destroy},
        };
        (this->*handlers.at(step.action))(step);
    }

private:
    // One event per line as a terminal shows it, so that a line carrying a
    // line break of its own (a name from a rule file, say) is two events.
    void trace_console(std::string_view text)
    {
        // "a\nb" gives the events "a" and "b"; "a\n" gives "a" and then an empty line.
        for (;;) {
            const std::size_t end = text.find('\n');
            trace_.event("out", {{"text", std::string(text.substr(0, end))}});
            if (end == std::string_view::npos)
                return;
            text.remove_prefix(end + 1);
        }
    }

    // Runs one call into the plug-in and traces its result, or the exception
    // it threw; the run goes on either way.
    void call_plugin(const Step& step, const std::function<ResultFields()>& call)
    {
        try {
            ResultFields fields = call();
            // "do" goes first, so each result names its step.
            fields.insert(fields.begin(), {"do", step.action});
            trace_.event("result", fields);
        } catch (const ScenarioError&) {
            // Rethrown: a scenario mistake stops the run, unlike an exception from the plug-in.
            throw;
        } catch (const std::exception& e) {
            trace_.event("exception", {{"do", step.action}, {"what", e.what()}});
        } catch (...) {
            trace_.event("exception", {{"do", step.action}, {"what", "an exception that is not a std::exception"}});
        }
    }

    SMDVDevice& device(const Step& step)
    {
        if (device_ == nullptr)
            throw ScenarioError(step.line, "step \"" + step.action + "\" needs a device: create one first");
        return *device_;
    }

    SPModbus& modbus(const Step& step)
    {
        // Modbus steps refuse a device that is not an SPModbus.
        auto* m = dynamic_cast<SPModbus*>(&device(step));
        if (m == nullptr)
            throw ScenarioError(step.line, "the device is not a Modbus device");
        return *m;
    }

    void create(const Step& step)
    {
        // Any earlier device is destroyed before the providers are fetched again. A missing
        // provider is a ScenarioError, which call_plugin passes on.
        device_.reset();
        call_plugin(step, [&] {
            providers_ = get_providers();
            device_ = xk83t_toolkit::create_device(providers_);
            if (!device_)
                throw ScenarioError(step.line, "the plug-in offers no device provider");
            // The data id comes from the step and is set before the first call into the device.
            device_->data_id_ = static_cast<unsigned int>(step.fields["data_id"].asUInt64());
            return ResultFields{{"value", device_->DeviceType()}};
        });
    }

    void destroy(const Step& step)
    {
        // Throws a ScenarioError when there is no device. release() leaves device_ null before the
        // delete, so even a throwing destructor leaves no dangling pointer behind.
        device(step);
        SMDVDevice* const d = device_.release();
        call_plugin(step, [&] {
            delete d;
            return ResultFields{{"value", Json::Value()}};
        });
    }

    void set_clock(const Step& step) { clock_.set(*local_time_from_text(step.fields["local"].asString())); }

    void advance(const Step& step) { clock_.advance(step.fields["seconds"].asInt64()); }

    void write_file(const Step& step)
    {
        const fs::path path = step.fields["path"].asString();
        std::error_code failed;
        // A directory error is kept in `failed` and reported after the write, as the same "cannot
        // write" error.
        if (path.has_parent_path())
            fs::create_directories(path.parent_path(), failed);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string text = step.fields["text"].asString();
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (failed || !file.flush())
            throw ScenarioError(step.line, "cannot write " + path.string());
    }

    void remove_file(const Step& step)
    {
        const std::string path = step.fields["path"].asString();
        std::error_code failed;
        // remove returns false both for a missing file and on an error; the message tells the two
        // apart.
        if (!fs::remove(path, failed))
            throw ScenarioError(step.line, "cannot remove " + path + (failed ? ": " + failed.message() : ": no such file"));
    }

    void settings(const Step& step)
    {
        SMDVDevice& d = device(step);
        call_plugin(step, [&] { return ResultFields{{"value", number(d.InitSetting(step.fields["json"]))}}; });
    }

    void refresh(const Step& step)
    {
        SPModbus& m = modbus(step);
        call_plugin(step, [&] { return ResultFields{{"value", number(m.RefreshStatus())}}; });
    }

    void reply(const Step& step)
    {
        SPModbus& m = modbus(step);
        std::vector<unsigned short> words;
        for (const auto& w : step.fields["words"])
            words.push_back(static_cast<unsigned short>(w.asUInt()));
        // Cleared before the delivery, so afterwards it holds only what the device asked for in
        // answer.
        host_.outstanding.reset();
        call_plugin(step, [&] {
            return ResultFields{{"value", number(deliver_reply(m, words.data(), static_cast<unsigned>(words.size())))}};
        });
    }

    void error(const Step& step)
    {
        SPModbus& m = modbus(step);
        host_.outstanding.reset();
        call_plugin(step, [&] { return ResultFields{{"value", number(deliver_error(m))}}; });
    }

    // Answers the outstanding read and every following one from the image
    // until the device says the sequence is finished.
    int answer_reads(const Step& step, SPModbus& m, const std::map<int, unsigned short>& image)
    {
        // "cycle" needs a read left over from an earlier "refresh"; "poll" makes its own through
        // RefreshStatus.
        if (!host_.outstanding || !host_.outstanding->is_read())
            throw ScenarioError(step.line, step.action == "poll"
                                               ? "the device requested no read when the cycle started"
                                               : "no read is outstanding: \"cycle\" must follow a \"refresh\"");
        // Holds the last delivery's result; a result of 0 ends the loop early.
        int result = 1;
        // Stops when the device asks for nothing more or for something that is not a read, which
        // then stays outstanding.
        for (int replies = 0; host_.outstanding && host_.outstanding->is_read(); ++replies) {
            if (replies == kMostRepliesPerCycle)
                throw ScenarioError(step.line, "the cycle did not finish after " + std::to_string(replies) + " replies");
            const xk83t_toolkit::ModbusRequest read = *host_.outstanding;
            host_.outstanding.reset();
            std::vector<unsigned short> words;
            // Registers missing from the image read as 0: address 100 and count 3 with an image of
            // {100:5, 101:6} give 5, 6, 0.
            for (int r = read.address; r < read.address + read.count; ++r) {
                const auto it = image.find(r);
                words.push_back(it == image.end() ? 0 : it->second);
            }
            result = deliver_reply(m, words.data(), static_cast<unsigned>(words.size()));
            if (result == 0)
                break;
        }
        return result;
    }

    // Each key is a start address and its array fills consecutive registers: {"100":[5,6]} gives
    // 100→5 and 101→6. A key that is not a number makes stoi throw.
    static std::map<int, unsigned short> register_image(const Step& step)
    {
        std::map<int, unsigned short> image;
        const Json::Value& registers = step.fields["registers"];
        if (registers.isObject())
            for (const auto& start : registers.getMemberNames()) {
                const int first = std::stoi(start);
                const Json::Value& words = registers[start];
                for (Json::ArrayIndex i = 0; i < words.size(); ++i)
                    image[first + static_cast<int>(i)] = static_cast<unsigned short>(words[i].asUInt());
            }
        return image;
    }

    void cycle(const Step& step)
    {
        SPModbus& m = modbus(step);
        const auto image = register_image(step);
        call_plugin(step, [&] { return ResultFields{{"value", number(answer_reads(step, m, image))}}; });
    }

    void poll(const Step& step)
    {
        SPModbus& m = modbus(step);
        const auto image = register_image(step);
        call_plugin(step, [&] {
            m.RefreshStatus();
            return ResultFields{{"value", number(answer_reads(step, m, image))}};
        });
    }

    void control(const Step& step)
    {
        SMDVDevice& d = device(step);
        const int code = step.fields["code"].asInt();
        // Without "in" the input is empty, and without "out_cap" there is no room for output.
        const std::vector<unsigned char> in = *from_hex(step.fields.get("in", "").asString());
        const int out_cap = step.fields.get("out_cap", 0).asInt();
        // Never hand out a null buffer, even an empty one.
        std::vector<unsigned char> in_buffer(in);
        // The extra zero byte is not counted in the length passed to the device.
        in_buffer.push_back(0);
        // One byte more than out_cap, so the buffer has an address even when out_cap is 0.
        std::vector<unsigned char> out(static_cast<std::size_t>(out_cap) + 1, 0);
        call_plugin(step, [&] {
            int out_len = 0;
            const int result =
                d.DeviceIoControl(code, in_buffer.data(), static_cast<int>(in.size()), out.data(), out_cap, out_len);
            ResultFields fields{{"value", number(result)}, {"out_len", number(out_len)}};
            // Shows no more than fits: out_len 50 with out_cap 16 shows 16 bytes, and a negative
            // out_len shows none.
            const std::size_t shown = static_cast<std::size_t>(std::clamp(out_len, 0, out_cap));
            // The buffer holds a pointer here, so it is named rather than shown as bytes.
            if (code == xk83t::kControlDocumentAddress && shown >= sizeof(void*)) {
                fields.push_back({"ref", reference_name(d, out.data())});
            } else {
                fields.push_back({"out", to_hex(out.data(), shown)});
            }
            // A refused request leaves no document in the buffer to show.
            if (code == xk83t::kControlDocumentText && result == 0)
                fields.push_back({"text", std::string(out.begin(), out.begin() + static_cast<long>(shown))});
            return fields;
        });
    }

    // An address changes from run to run; the trace says what it points at.
    static std::string reference_name(SMDVDevice& d, const unsigned char* bytes)
    {
        const void* pointer = nullptr;
        // Copied out byte by byte, since the buffer need not be aligned for a pointer.
        std::memcpy(&pointer, bytes, sizeof pointer);
        const auto* device = dynamic_cast<XK83T*>(&d);
        if (pointer == nullptr)
            return "null";
        // "json_" only when the pointer is an XK83T device's document address; any other non-null
        // pointer, or any pointer from another device type, is "other".
        return device != nullptr && pointer == device->document_address() ? "json_" : "other";
    }

    void load_cache(const Step& step)
    {
        SMDVDevice& d = device(step);
        std::vector<unsigned char> bytes;
        // Either the given bytes or "length" zero bytes, with one more zero added after them that
        // is not counted in the length.
        if (step.fields.isMember("hex"))
            bytes = *from_hex(step.fields["hex"].asString());
        else
            bytes.assign(step.fields["length"].asUInt64(), 0);
        const std::size_t length = bytes.size();
        bytes.push_back(0);
        call_plugin(step, [&] {
            return ResultFields{{"value", number(d.LoadFromCache(bytes.data(), static_cast<int>(length)))}};
        });
    }

    void get_value(const Step& step)
    {
        SMDVDevice& d = device(step);
        call_plugin(step, [&] { return ResultFields{{"value", d.Get_Value(0, "")}}; });
    }

    void host(const Step& step)
    {
        const Json::Value& f = step.fields;
        // batch_result needs no device, so it is handled before the device check.
        if (f.isMember("batch_result"))
            host_.batch_result = f["batch_result"].asBool();
        // A step that sets only batch_result returns here, so it works before "create".
        if (!f.isMember("threshold_level") && !f.isMember("threshold_value") && !f.isMember("bao") &&
            !f.isMember("queue_rule_values"))
            return;
        SMDVDevice& d = device(step);
        // A missing key gives a null value with no member names, so each loop may run zero times.
        for (const auto& key : f["threshold_level"].getMemberNames())
            d.threshold_level_map_[key] = f["threshold_level"][key].asInt();
        for (const auto& key : f["threshold_value"].getMemberNames())
            d.threshold_value_map_[key] = f["threshold_value"][key].asFloat();
        for (const auto& id : f["bao"].getMemberNames())
            apply_report_setting(f["bao"][id], d.bao_settings_[id]);
        // N queued rule values are appended as "rule1" through "ruleN": 2 gives "rule1" and
        // "rule2".
        const auto queued = f.get("queue_rule_values", 0).asUInt64();
        for (std::uint64_t i = 0; i < queued; ++i)
            d.rule_values_.push_back(SMDVDevice::rule_value{"rule" + std::to_string(i + 1), 0, false});
    }

    // Only the fields given change; a new entry starts as the host makes one.
    static void apply_report_setting(const Json::Value& given, SMDVDevice::BAOSetting& s)
    {
        // Each field falls back to its current value, so only the fields given change.
        s.change_report = given.get("change_report", s.change_report).asBool();
        s.change_step = given.get("change_step", s.change_step).asFloat();
        s.percent_report = given.get("percent_report", s.percent_report).asBool();
        s.percent_step = given.get("percent_step", s.percent_step).asFloat();
        s.period_report = given.get("period_report", s.period_report).asBool();
        s.period_minutes = given.get("period_minutes", s.period_minutes).asFloat();
        s.last_report_time = given.get("last_report_time", s.last_report_time).asUInt();
        s.last_report_value = given.get("last_report_value", s.last_report_value).asFloat();
    }

    TraceWriter& trace_;
    xk83t_toolkit::ConsoleLines console_;
    TracingHost host_;
    ScenarioClock clock_;
    // Kept for the whole run and declared before device_, so the providers outlive the device made
    // from them.
    xk83t_toolkit::Providers providers_;
    // Last, so that the device goes while the console and the host it may
    // still call are there.
    xk83t_toolkit::DevicePtr device_;
};

void report(std::ostream& errors, const std::string& name, const ScenarioError& e)
{
    // Reports as NAME:LINE: message.
    errors << name << ":" << e.line() << ": " << e.what() << std::endl;
}

}  // namespace

int run_scenario(std::istream& scenario, const std::string& name, std::ostream& trace_out, std::ostream& errors,
                 const ReplayOptions& options)
{
    std::vector<Step> steps;
    try {
        // Parsing every step first means a scenario that is not valid runs none of its steps.
        steps = parse_scenario(scenario);
    } catch (const ScenarioError& e) {
        report(errors, name, e);
        return 2;
    }

    std::unique_ptr<xk83t_toolkit::WorkdirSession> workdir;
    try {
        // Held until run_scenario returns, across every step; an empty workdir option asks for a
        // fresh temporary directory.
        workdir = std::make_unique<xk83t_toolkit::WorkdirSession>(options.workdir);
    } catch (const std::exception& e) {
        errors << "cannot set up the working directory: " << e.what() << std::endl;
        return 2;
    }

    TraceWriter trace(trace_out);
    // Declared after the trace, so the run and its device are destroyed while the trace writer
    // still exists.
    ScenarioRun run(trace);
    for (const Step& step : steps) {
        try {
            run.run(step);
        } catch (const ScenarioError& e) {
            report(errors, name, e);
            // The first ScenarioError ends the run; the trace keeps the events already written.
            return 2;
        }
    }
    return 0;
}

}  // namespace xk83t_replay
