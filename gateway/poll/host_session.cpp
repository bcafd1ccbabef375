/*
 * Runs a host session. It loads the plug-in with the host's services installed, creates each
 * configured device, groups the devices into lines by endpoint and restores each device from the
 * history. It then serves polling, register writes, the collection of each cycle's results and
 * their commit to the history. The structure of lines_ changes under registry_mutex_, and the
 * history recorder is used under history_mutex_; records the plug-in saves wait in saved_ until
 * take_cycle takes them. Teardown removes the devices, then the library, then puts the previous
 * services back.
 */
#include "host_session.h"

#include "alarm_table/state_alarms.h"
#include "shared/document_reading.h"
#include "shared/outside_text.h"

#include <toolkit/document_text.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace xk83t_host {

namespace {

std::string local_time_text(std::time_t t)
{
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[32];
    // localtime_r fills parts in the local time zone; the 32-byte buffer holds the 19 characters
    // of this format and its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Everything the history says goes to the warnings: its problems, and the
// line that says one is over, so that a log filtered to warnings shows both.
std::unique_ptr<HistoryRecorder> open_history(const SessionOptions& options, std::ostream& warnings)
{
    // Without a history path there is no recorder: restore, report_write and commit then go on
    // without the history.
    if (options.history.empty())
        return nullptr;
    return std::make_unique<HistoryRecorder>(options.history, options.retention, warnings, std::time(nullptr),
                                             &warnings);
}

}  // namespace

DeviceCounters HostedDevice::counters() const
{
    DeviceCounters c;
    c.cycles = cycles;
    c.completed = completed;
    c.failed = failed;
    c.failed_in_row = retry.failed_in_row();
    c.exchanges_per_cycle = exchanges_per_cycle;
    c.set_aside = retry.set_aside();
    // The next try time only means something while the device is set aside; otherwise it is 0.
    c.next_try_at = c.set_aside ? wall_time_of(retry.next_try_at()) : 0;
    return c;
}

void SavedRecords::append(unsigned data_id, const unsigned char* record, std::size_t length, std::time_t saved_at)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The bytes are copied, so the plug-in may reuse its buffer once append returns; records pile
    // up per data id in the order they were saved.
    kept_[data_id].push_back({std::vector<unsigned char>(record, record + length), saved_at});
}

std::vector<SavedRecord> SavedRecords::take(unsigned data_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SavedRecord> taken;
    const auto it = kept_.find(data_id);
    if (it != kept_.end()) {
        // Swapping and then erasing leaves no empty entry behind; a data id with nothing saved
        // gives an empty vector.
        taken.swap(it->second);
        kept_.erase(it);
    }
    return taken;
}

HostSession::HostSession(const SessionOptions& options, std::ostream& log, std::ostream& warnings)
    : options_(options),
      log_(log),
      warnings_(warnings),
      history_(open_history(options, warnings)),
      services_(alarms_, &saved_)
{
    std::string path = options_.plugin;
    if (path.empty()) {
        path = PluginLibrary::find_default();
        if (path.empty()) {
            // With no path given, the default candidates are tried, and when none is found the
            // error lists each of them.
            std::string tried;
            for (const std::string& candidate : PluginLibrary::default_candidates())
                tried += " " + candidate;
            throw std::runtime_error("no plug-in found (looked for" + tried + "); give --plugin PATH");
        }
    }
    // The session's services are installed before the library loads, and the previous ones are
    // kept; a constructor that throws runs no destructor, so the catch below must put them back
    // itself.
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
    // Devices go first, while the library that holds their code is still loaded; the library goes
    // next, and only then do the previous services come back.
    lines_.clear();
    plugin_.reset();
    set_host_services(previous_services_);
}

PolledLine& HostSession::line_for(const LinkSettings& settings)
{
    // operator[] makes an empty entry for a new endpoint. The line's first device creates its
    // link, and every later device on it must agree on speed and framing; callers hold
    // registry_mutex_.
    PolledLine& line = lines_[settings.endpoint()];
    if (!line.link)
        line.link = std::make_unique<ModbusLink>(settings, options_.stopping);
    else if (!line.link->settings().same_line(settings))
        throw std::runtime_error("devices on " + settings.endpoint() + " disagree on the line's speed or framing");
    return line;
}

void HostSession::start_devices()
{
    for (const DeviceConfig& config : options_.devices)
        add_device(config);
}

HostedDevice& HostSession::add_device(const DeviceConfig& config)
{
    {
        std::lock_guard<std::mutex> lock(registry_mutex_);
        // The lock covers only the duplicate check. The plug-in work below runs without it, and
        // the device joins the registry under the lock again at the end.
        if (find_device(config.data_id))
            throw std::runtime_error("a device with data id " + std::to_string(config.data_id) + " is polled already");
    }
    auto hosted = std::make_unique<HostedDevice>();
    hosted->config = config;
    hosted->retry = OfflineRetry(options_.offline_retry_max);
    hosted->device = plugin_->create_device();
    hosted->modbus = dynamic_cast<SPModbus*>(hosted->device.get());
    // A plug-in device that is not an SPModbus is refused before anything is set on it, since the
    // line drives each device through modbus.
    if (!hosted->modbus)
        throw std::runtime_error("the plug-in's device is not a Modbus device");

    SMDVDevice& device = *hosted->device;
    // The data id and the host tables are in place before InitSetting runs.
    device.data_id_ = config.data_id;
    set_tables(*hosted, config.tables);
    try {
        device.InitSetting(config.settings);
    } catch (const std::exception& e) {
        warnings_ << "device " << config.data_id << ": the plug-in rejected its settings (" << e.what()
                  << "); polling it with what it took" << std::endl;
    }
    // Restored before it joins a line, so no line thread reaches it while LoadFromCache runs.
    restore(*hosted);
    std::lock_guard<std::mutex> lock(registry_mutex_);
    PolledLine& line = line_for(config.link);
    hosted->link = line.link.get();
    line.devices.push_back(std::move(hosted));
    return *line.devices.back();
}

void HostSession::set_tables(HostedDevice& hosted, const HostTables& tables)
{
    SMDVDevice& device = *hosted.device;
    // config.tables is kept equal to what the device and the alarm table hold.
    hosted.config.tables = tables;
    device.threshold_level_map_ = tables.threshold_levels;
    device.threshold_value_map_ = tables.threshold_values;
    device.bao_settings_ = tables.bao_settings;
    alarms_.set_analog_limits(hosted.data_id(), tables.analog_limits);
}

HostedDevice* HostSession::find_device(unsigned data_id)
{
    // A linear search over every line and device; the caller holds registry_mutex_, or no line is
    // being polled.
    for (auto& [endpoint, line] : lines_)
        for (auto& hosted : line.devices)
            if (hosted->data_id() == data_id)
                return hosted.get();
    return nullptr;
}

std::vector<HostedDevice*> HostSession::devices()
{
    // Takes no lock itself: the caller keeps lines_ from changing while this runs.
    std::vector<HostedDevice*> all;
    for (auto& [endpoint, line] : lines_)
        for (auto& hosted : line.devices)
            all.push_back(hosted.get());
    return all;
}

void HostSession::remove_device(unsigned data_id)
{
    HostedDevice* going = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry_mutex_);
        going = find_device(data_id);
    }
    if (!going)
        return;
    // What is kept by data id goes while the device is still in the
    // registry: a line it moves to adds it again as soon as it is gone from
    // there, with its limits and restored alarms, which must not be
    // forgotten after that.
    alarms_.forget(data_id);
    saved_.take(data_id);
    std::unique_ptr<HostedDevice> gone;
    {
        std::lock_guard<std::mutex> lock(registry_mutex_);
        for (auto& [endpoint, line] : lines_) {
            auto& devices = line.devices;
            const auto it = std::find_if(devices.begin(), devices.end(),
                                         [&](const std::unique_ptr<HostedDevice>& d) { return d.get() == going; });
            // Only the first match is taken; add_device refuses a data id that is already polled.
            if (it != devices.end()) {
                gone = std::move(*it);
                devices.erase(it);
                break;
            }
        }
    }
    // What is kept by the device's address goes once nothing finds it: a
    // later device may be given the same address.
    if (gone)
        services_.forget(*gone->device);
}

void HostSession::drop_empty_lines()
{
    std::lock_guard<std::mutex> lock(registry_mutex_);
    // erase returns the next entry, so the loop goes on without using an invalidated iterator.
    for (auto it = lines_.begin(); it != lines_.end();)
        it = it->second.devices.empty() ? lines_.erase(it) : std::next(it);
}

DeviceCycle HostSession::close_alarms(unsigned data_id, const std::string& reason)
{
    DeviceCycle cycle;
    cycle.data_id = data_id;
    // removed marks a cycle that carries only the events of closing the device's alarms.
    cycle.removed = true;
    cycle.events = alarms_.close_device(data_id, reason);
    return cycle;
}

void HostSession::restore(HostedDevice& hosted)
{
    std::optional<HistoryRow> row;
    {
        // The history lock is held only while the file is read; LoadFromCache below runs without
        // it.
        std::lock_guard<std::mutex> lock(history_mutex_);
        HistoryFile* file = history_ ? history_->file() : nullptr;
        if (!file)
            return;
        try {
            std::vector<ActiveAlarm> active;
            for (const StoredActiveAlarm& alarm : file->alarms.active(hosted.data_id()))
                active.push_back(alarm.as_table_entry());
            // Alarms are restored even when the device has no saved record.
            alarms_.restore(hosted.data_id(), active);
            if (!active.empty())
                log_ << "device " << hosted.data_id() << ": " << active.size()
                     << " alarms active when the host last ran" << std::endl;
            row = file->records.latest(hosted.data_id());
        } catch (const std::exception& e) {
            warnings_ << "device " << hosted.data_id() << ": reading the history failed: " << e.what()
                      << std::endl;
        }
    }
    if (!row)
        return;
    // Restoring is flagged on the device around LoadFromCache and cleared after it whether or not
    // it threw, since the catch lets control reach the reset.
    services_.set_restoring(*hosted.device, true);
    int accepted = 0;
    try {
        accepted = hosted.device->LoadFromCache(row->record.data(), static_cast<int>(row->record.size()));
    } catch (const std::exception& e) {
        warnings_ << "device " << hosted.data_id() << ": restoring its record failed: " << e.what() << std::endl;
    }
    services_.set_restoring(*hosted.device, false);
    // accepted stays 0 when LoadFromCache throws, so a throw gives two warnings: its message, then
    // the refusal with the record's size.
    if (accepted)
        log_ << "device " << hosted.data_id() << ": restored its latest record from the history (saved "
             << local_time_text(row->saved_at) << ")" << std::endl;
    else
        warnings_ << "device " << hosted.data_id() << ": the plug-in refused its saved record ("
                  << row->record.size() << " bytes)" << std::endl;
}

CycleOutcome HostSession::poll(HostedDevice& hosted, const ProgressFn& progress, const GiveUpFn& give_up,
                               const GiveUpFn& yield_to_write)
{
    // A device that is set aside is only being looked for: one try, not
    // the retries that help a device that answers.
    const int retries = hosted.retry.set_aside() ? 0 : hosted.link->settings().retries;
    const CycleOutcome outcome = run_cycle(*hosted.modbus, hosted.config.unit, *hosted.link, services_, progress,
                                           give_up, retries, yield_to_write);
    if (outcome.abandoned_at > 0)
        return outcome;
    ++hosted.cycles;
    if (outcome.completed) {
        ++hosted.completed;
        // exchanges_per_cycle changes only on a completed cycle, so a failed cycle keeps the last
        // complete count.
        hosted.exchanges_per_cycle = outcome.exchanges;
    } else {
        ++hosted.failed;
    }
    return outcome;
}

std::future<WriteResult> HostSession::submit_write(WriteRequest request)
{
    // The device and its writable list are read under the registry lock, so a reload cannot
    // replace the list during the check.
    std::optional<std::string> refusal;
    WriteInbox* inbox = nullptr;
    {
        std::lock_guard<std::mutex> lock(registry_mutex_);
        HostedDevice* hosted = find_device(request.data_id);
        if (!hosted) {
            refusal = "no device " + std::to_string(request.data_id);
        } else {
            refusal = write_refusal(request, hosted->config.writable);
            inbox = lines_.at(hosted->link->settings().endpoint()).writes.get();
        }
        if (!refusal) {
            // Under the lock: the line, and its inbox, stay while it is held.
            auto result = inbox->submit(std::move(request));
            if (options_.wake_lines)
                options_.wake_lines();
            return result;
        }
    }
    // A refusal is reported outside the registry lock and returned as a future that is already
    // set, so callers wait the same way for either outcome.
    const WriteResult refused{WriteVerdict::refused, *refusal};
    report_write(request, refused);
    std::promise<WriteResult> answered;
    answered.set_value(refused);
    return answered.get_future();
}

WriteResult HostSession::write_now(HostedDevice& hosted, const WriteRequest& request)
{
    WritePermissions allowed;
    {
        // A reload replaces the list under the registry lock.
        std::lock_guard<std::mutex> lock(registry_mutex_);
        // Copied under the lock and checked again, since the list may have changed after
        // submit_write checked it.
        allowed = hosted.config.writable;
    }
    WriteResult result;
    if (const auto refusal = write_refusal(request, allowed))
        result = {WriteVerdict::refused, *refusal};
    else
        result = carry_out_write(*hosted.modbus, hosted.config.unit, *hosted.link, services_, request);
    // The notes the link holds are passed to the warnings after every write, refused ones
    // included.
    for (const std::string& note : hosted.link->take_notes())
        warnings_ << note << std::endl;
    report_write(request, result);
    return result;
}

void HostSession::report_write(const WriteRequest& request, const WriteResult& result)
{
    // Only a confirmed write goes to the log; refused, failed and mismatched writes go to the
    // warnings, with the requester and the detail passed through terminal_text.
    std::ostream& out = result.verdict == WriteVerdict::confirmed ? log_ : warnings_;
    out << "device " << request.data_id << ": write " << write_text(request) << " by " << terminal_text(request.by)
        << ": " << verdict_name(result.verdict)
        << (result.detail.empty() ? std::string() : " (" + terminal_text(result.detail) + ")") << std::endl;
    AuditedWrite entry;
    entry.at = std::time(nullptr);
    entry.data_id = request.data_id;
    entry.first_register = request.first_register;
    entry.values = request.values;
    entry.by = request.by;
    entry.note = request.note;
    entry.verdict = result.verdict;
    entry.detail = result.detail;
    // The log line is written even without a history; only the audit entry needs the recorder and
    // history_mutex_.
    std::lock_guard<std::mutex> lock(history_mutex_);
    if (!history_)
        return;
    HistoryFile* file = history_->file();
    try {
        // A history file that is put aside takes the same path as a failed insert: a warning, and
        // the write's verdict stands.
        if (!file)
            throw std::runtime_error("the history file is put aside");
        // The audit entry is committed in a transaction of its own.
        HistoryTransaction transaction(file->db);
        file->audit.record(entry);
        transaction.commit();
    } catch (const std::exception& e) {
        warnings_ << "device " << request.data_id << ": the audit log did not take the write " << write_text(request)
                  << ": " << e.what() << std::endl;
    }
}

void HostSession::check_document(HostedDevice& hosted, const DocumentReading& reading)
{
    // Only text members are checked, each by its signal name, against the device's state alarms.
    for (const DocumentMember& m : reading.members)
        if (m.kind == DocumentMember::Kind::Text)
            check_state_member(alarms_, hosted.data_id(), signal_name(m.id), std::string(text_of(reading, m)));
}

DeviceCycle HostSession::take_cycle(HostedDevice& hosted, const PolledLine& line, unsigned long line_cycle,
                                    const CycleOutcome& outcome, std::vector<char>& document_buffer)
{
    DeviceCycle cycle;
    cycle.data_id = hosted.data_id();
    cycle.line = line.link->settings().endpoint();
    cycle.line_cycle = line_cycle;
    cycle.outcome = outcome;
    // Only a completed cycle fetches the document; a failed fetch leaves reading and document
    // empty, while the rest of the cycle is still filled.
    if (outcome.completed) {
        if (auto text = document(hosted, document_buffer)) {
            // The document is parsed once, and the reading and the text are held const behind
            // shared pointers that go out with the cycle.
            auto reading = std::make_shared<const DocumentReading>(read_document(*text));
            check_document(hosted, *reading);
            cycle.reading = std::move(reading);
            cycle.document = std::make_shared<const std::string>(std::move(*text));
        }
    }
    // Records and events are taken on every cycle, completed or not, so a failed cycle's records
    // and events are not left for a later one.
    cycle.records = saved_.take(hosted.data_id());
    cycle.events = alarms_.take_events(hosted.data_id());
    cycle.active = alarms_.active(hosted.data_id());
    cycle.counters = hosted.counters();
    cycle.line_connected = line.link->connected();
    cycle.line_stats = line.link->stats();
    return cycle;
}

void HostSession::commit(std::vector<DeviceCycle>& cycles, const std::function<void(HistoryDb*)>& inside)
{
    // One time from the services' clock stamps every cycle and every event in this commit.
    const std::time_t now = services_.clock(nullptr);
    std::vector<AlarmEvent> events;
    for (DeviceCycle& cycle : cycles) {
        cycle.written_at = now;
        for (AlarmEvent& event : cycle.events) {
            event.at = now;
            // events is a flat copy in cycle order; number_back walks the cycles in that same
            // order to copy each logged seq back, so the two must stay aligned.
            events.push_back(event);
        }
    }
    // The history numbers the events as it logs them; each device's cycle
    // carries its own, numbered, to whatever runs in the transaction.
    const auto number_back = [&] {
        auto next = events.begin();
        for (DeviceCycle& cycle : cycles)
            for (AlarmEvent& event : cycle.events)
                event.seq = (next++)->seq;
    };
    const auto in_transaction = [&](HistoryDb* db) {
        number_back();
        if (inside)
            inside(db);
    };
    std::lock_guard<std::mutex> lock(history_mutex_);
    if (!history_) {
        // Without a history, inside still runs, with a null database, and the events keep the seq
        // they already had.
        in_transaction(nullptr);
        return;
    }
    for (DeviceCycle& cycle : cycles) {
        for (const SavedRecord& r : cycle.records)
            history_->append(cycle.data_id, r.bytes.data(), r.bytes.size(), r.saved_at);
        if (cycle.reading)
            history_->add_readings(cycle.data_id, cycle.reading->numbers, now);
        cycle.records.clear();
    }
    history_->commit_cycle(events, now, in_transaction);
    // Numbered again once commit_cycle returns, so the cycles hold the logged numbers after the
    // call.
    number_back();
}

std::optional<std::string> HostSession::document(HostedDevice& hosted, std::vector<char>& buffer)
{
    try {
        // A throw from the fetch becomes a warning and an empty result.
        return xk83t_toolkit::fetch_document_text(*hosted.device, buffer);
    } catch (const std::exception& e) {
        warnings_ << "device " << hosted.data_id() << ": reading its display document failed: " << e.what()
                  << std::endl;
        return std::nullopt;
    }
}

}  // namespace xk83t_host
