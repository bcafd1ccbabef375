#include "host_session.h"

#include "alarm_table/state_alarms.h"

#include <toolkit/document_text.h>

#include <ctime>
#include <stdexcept>

namespace xk83t_host {

namespace {

std::string local_time_text(std::time_t t)
{
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Everything the history says goes to the warnings: its problems, and the
// line that says one is over, so that a log filtered to warnings shows both.
std::unique_ptr<HistoryRecorder> open_history(const SessionOptions& options, std::ostream& warnings)
{
    if (options.history.empty())
        return nullptr;
    return std::make_unique<HistoryRecorder>(options.history, options.retention, warnings, std::time(nullptr),
                                             &warnings);
}

}  // namespace

HostSession::HostSession(const SessionOptions& options, std::ostream& log, std::ostream& warnings)
    : options_(options),
      log_(log),
      warnings_(warnings),
      history_(open_history(options, warnings)),
      services_(alarms_, history_.get())
{
    std::string path = options_.plugin;
    if (path.empty()) {
        path = PluginLibrary::find_default();
        if (path.empty()) {
            std::string tried;
            for (const std::string& candidate : PluginLibrary::default_candidates())
                tried += " " + candidate;
            throw std::runtime_error("no plug-in found (looked for" + tried + "); give --plugin PATH");
        }
    }
    previous_services_ = set_host_services(&services_);
    try {
        plugin_ = std::make_unique<PluginLibrary>(path);
    } catch (...) {
        set_host_services(previous_services_);
        throw;
    }
}

HostSession::~HostSession()
{
    devices_.clear();
    links_.clear();
    plugin_.reset();
    set_host_services(previous_services_);
}

ModbusLink& HostSession::line_for(const LinkSettings& settings)
{
    auto& link = links_[settings.endpoint()];
    if (!link)
        link = std::make_unique<ModbusLink>(settings, options_.stopping);
    else if (!link->settings().same_line(settings))
        throw std::runtime_error("devices on " + settings.endpoint() + " disagree on the line's speed or framing");
    return *link;
}

void HostSession::start_devices()
{
    for (const DeviceConfig& config : options_.devices)
        add_device(config);
}

HostedDevice& HostSession::add_device(const DeviceConfig& config)
{
    auto hosted = std::make_unique<HostedDevice>();
    hosted->config = config;
    hosted->device = plugin_->create_device();
    hosted->modbus = dynamic_cast<SPModbus*>(hosted->device.get());
    if (!hosted->modbus)
        throw std::runtime_error("the plug-in's device is not a Modbus device");
    hosted->link = &line_for(config.link);

    SMDVDevice& device = *hosted->device;
    device.data_id_ = config.data_id;
    set_tables(*hosted, config.tables);
    try {
        device.InitSetting(config.settings);
    } catch (const std::exception& e) {
        warnings_ << "device " << config.data_id << ": the plug-in rejected its settings (" << e.what()
                  << "); polling it with what it took" << std::endl;
    }
    restore(*hosted);
    devices_.push_back(std::move(hosted));
    return *devices_.back();
}

void HostSession::set_tables(HostedDevice& hosted, const HostTables& tables)
{
    SMDVDevice& device = *hosted.device;
    hosted.config.tables = tables;
    device.threshold_level_map_ = tables.threshold_levels;
    device.threshold_value_map_ = tables.threshold_values;
    device.bao_settings_ = tables.bao_settings;
    alarms_.set_analog_limits(hosted.data_id(), tables.analog_limits);
}

HostedDevice* HostSession::find_device(unsigned data_id)
{
    for (auto& hosted : devices_)
        if (hosted->data_id() == data_id)
            return hosted.get();
    return nullptr;
}

void HostSession::remove_device(unsigned data_id)
{
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if ((*it)->data_id() != data_id)
            continue;
        // A later device may be given the same address.
        services_.forget(*(*it)->device);
        devices_.erase(it);
        return;
    }
}

std::vector<AlarmEvent> HostSession::close_alarms(unsigned data_id, const std::string& reason)
{
    std::vector<AlarmEvent> events = alarms_.close_device(data_id, reason);
    if (!events.empty())
        commit_cycle(events);  // between cycles, nothing else is staged
    return events;
}

void HostSession::restore(HostedDevice& hosted)
{
    HistoryFile* file = history_ ? history_->file() : nullptr;
    if (!file)
        return;
    std::optional<HistoryRow> row;
    try {
        std::vector<ActiveAlarm> active;
        for (const StoredActiveAlarm& alarm : file->alarms.active(hosted.data_id()))
            active.push_back(alarm.as_table_entry());
        alarms_.restore(hosted.data_id(), active);
        if (!active.empty())
            log_ << "device " << hosted.data_id() << ": " << active.size()
                 << " alarms active when the host last ran" << std::endl;
        row = file->records.latest(hosted.data_id());
    } catch (const std::exception& e) {
        warnings_ << "device " << hosted.data_id() << ": reading the history failed: " << e.what() << std::endl;
    }
    if (!row)
        return;
    services_.set_restoring(*hosted.device, true);
    int accepted = 0;
    try {
        accepted = hosted.device->LoadFromCache(row->record.data(), static_cast<int>(row->record.size()));
    } catch (const std::exception& e) {
        warnings_ << "device " << hosted.data_id() << ": restoring its record failed: " << e.what() << std::endl;
    }
    services_.set_restoring(*hosted.device, false);
    if (accepted)
        log_ << "device " << hosted.data_id() << ": restored its latest record from the history (saved "
             << local_time_text(row->saved_at) << ")" << std::endl;
    else
        warnings_ << "device " << hosted.data_id() << ": the plug-in refused its saved record ("
                  << row->record.size() << " bytes)" << std::endl;
}

CycleOutcome HostSession::poll(HostedDevice& hosted, const ProgressFn& progress, const GiveUpFn& give_up)
{
    const CycleOutcome outcome =
        run_cycle(*hosted.modbus, hosted.config.unit, *hosted.link, services_, progress, give_up);
    ++hosted.cycles;
    if (outcome.completed) {
        ++hosted.completed;
        hosted.exchanges_per_cycle = outcome.exchanges;
    } else {
        ++hosted.failed;
    }
    return outcome;
}

void HostSession::record_document(HostedDevice& hosted, const Json::Value& document)
{
    check_state_alarms(alarms_, hosted.data_id(), document);
    if (history_)
        history_->add_document(hosted.data_id(), document, services_.clock(nullptr));
}

void HostSession::commit_cycle(std::vector<AlarmEvent>& events)
{
    const std::time_t now = services_.clock(nullptr);
    for (AlarmEvent& event : events)
        event.at = now;
    if (history_)
        history_->commit_cycle(events, now);
}

std::optional<std::string> HostSession::document(HostedDevice& hosted)
{
    try {
        return xk83t_toolkit::fetch_document_text(*hosted.device, document_buffer_);
    } catch (const std::exception& e) {
        warnings_ << "device " << hosted.data_id() << ": reading its display document failed: " << e.what()
                  << std::endl;
        return std::nullopt;
    }
}

}  // namespace xk83t_host
