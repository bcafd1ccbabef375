#include "config_reload.h"

#include "configuration/config_options.h"
#include "service/service_notify.h"

#include <chrono>
#include <set>
#include <sstream>

namespace xk83t_host {

namespace {

bool same_place(const DeviceConfig& a, const DeviceConfig& b)
{
    return a.link.same_line(b.link) && a.unit == b.unit;
}

std::string list_of(const std::vector<unsigned>& ids)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < ids.size(); ++i)
        text << (i ? ", " : "") << ids[i];
    return text.str();
}

}  // namespace

ConfigReloader::ConfigReloader(HostSession& session, std::string path, LinkSettings line, Terminal& terminal,
                               std::atomic<bool>& requested)
    : session_(session), path_(std::move(path)), line_(std::move(line)), terminal_(terminal), requested_(requested)
{
    thread_ = std::thread([this] { watch(); });
}

ConfigReloader::~ConfigReloader()
{
    done_.store(true);
    thread_.join();
}

void ConfigReloader::watch()
{
    while (!done_.load()) {
        if (requested_.exchange(false))
            reload();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ConfigReloader::reload()
{
    notify_reloading();
    HostConfig next;
    try {
        next = load_host_config(path_, line_, config_option_keys());
    } catch (const std::exception& e) {
        terminal_.log(LogLevel::error) << "reload refused, the running configuration stays: " << e.what()
                                       << std::endl;
        notify_ready("reload refused; polling with the running configuration");
        return false;
    }

    std::lock_guard<std::mutex> lock(devices_mutex_);
    Changes changes;
    std::vector<unsigned> kept, added;
    std::set<unsigned> named;
    for (const DeviceConfig& config : next.devices) {
        named.insert(config.data_id);
        HostedDevice* running = session_.find_device(config.data_id);
        if (running && same_place(running->config, config)) {
            try {
                running->device->InitSetting(config.settings);
            } catch (const std::exception& e) {
                terminal_.log(LogLevel::warning) << "device " << config.data_id
                                                 << ": the plug-in rejected its settings (" << e.what()
                                                 << "); it goes on with what it took" << std::endl;
            }
            changes.tables[config.data_id] = config.tables;
            kept.push_back(config.data_id);
        } else {
            // A device that moved to another line or unit starts afresh there.
            if (running)
                changes.removed.push_back(config.data_id);
            changes.added.push_back(config);
            added.push_back(config.data_id);
        }
    }
    for (const auto& hosted : session_.devices())
        if (!named.count(hosted->data_id()))
            changes.removed.push_back(hosted->data_id());
    const std::vector<unsigned> removed = changes.removed;
    // A later reload was made against the same running devices and the
    // newer file, so it replaces one not yet applied.
    pending_ = std::move(changes);
    has_pending_.store(true);

    std::ostringstream summary;
    summary << "configuration reloaded from " << path_ << ": settings read again for device(s) "
            << (kept.empty() ? "none" : list_of(kept));
    if (!added.empty())
        summary << "; starting " << list_of(added);
    if (!removed.empty())
        summary << "; stopping " << list_of(removed);
    terminal_.log(LogLevel::notice) << summary.str() << std::endl;
    notify_ready(summary.str());
    return true;
}

void ConfigReloader::apply_pending()
{
    std::unique_lock<std::mutex> lock(devices_mutex_, std::try_to_lock);
    if (!lock || !pending_)
        return;
    Changes changes = std::move(*pending_);
    pending_.reset();
    has_pending_.store(false);
    std::set<unsigned> restarting;
    for (const DeviceConfig& config : changes.added)
        restarting.insert(config.data_id);
    for (unsigned id : changes.removed) {
        session_.remove_device(id);
        terminal_.log(LogLevel::notice) << "device " << id << ": stopped" << std::endl;
        if (restarting.count(id))
            continue;  // moved to another line or unit: its alarms go on there
        for (const AlarmEvent& event : session_.close_alarms(id, kRemovedDeviceReason))
            terminal_.log(LogLevel::notice) << event.line() << std::endl;
    }
    for (const auto& [id, tables] : changes.tables)
        if (HostedDevice* hosted = session_.find_device(id))
            session_.set_tables(*hosted, tables);
    for (const DeviceConfig& config : changes.added) {
        try {
            session_.add_device(config);
            terminal_.log(LogLevel::notice) << "device " << config.data_id << ": started" << std::endl;
        } catch (const std::exception& e) {
            terminal_.log(LogLevel::error) << "device " << config.data_id << ": not started: " << e.what()
                                           << std::endl;
        }
    }
}

}  // namespace xk83t_host
