/*
 * Rereads the configuration on its own thread when requested_ is set: devices that stay get their
 * settings and writable registers at once under the registry lock, while added and removed devices
 * and their tables wait in pending_ for the poll loop's take_changes. The service manager hears
 * reloading, then ready, whether the file is accepted or refused.
 */
#include "config_reload.h"

#include "configuration/config_options.h"
#include "service/service_notify.h"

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
                               std::atomic<bool>& requested, Wakeup& wakeup)
    : session_(session),
      path_(std::move(path)),
      line_(std::move(line)),
      terminal_(terminal),
      requested_(requested),
      wakeup_(wakeup)
{
    // Started in the body, after every member is set, since watch reads them.
    thread_ = std::thread([this] { watch(); });
}

ConfigReloader::~ConfigReloader()
{
    // done_ is set before the ring, so the woken watch sees it and returns before the join.
    done_.store(true);
    wakeup_.ring();
    thread_.join();
}

void ConfigReloader::watch()
{
    for (;;) {
        // Taken before done_ and requested_ are read, so a ring that comes after the look ends the
        // wait at once.
        const unsigned long seen = wakeup_.rung();
        if (done_.load())
            return;
        // exchange clears the request, so several signals before a reload starts make one reload;
        // after it, the loop looks again before waiting.
        if (requested_.exchange(false)) {
            if (reload())
                wakeup_.ring();  // the poll loop takes the changes
            continue;
        }
        wakeup_.wait(seen);
    }
}

bool ConfigReloader::reload()
{
    notify_reloading();
    HostConfig next;
    try {
        // The file is read before the registry lock is taken, so lines are not held up while it
        // loads; a refused file changes nothing.
        next = load_host_config(path_, line_, config_option_keys());
    } catch (const std::exception& e) {
        terminal_.log(LogLevel::error) << "reload refused, the running configuration stays: " << e.what()
                                       << std::endl;
        notify_ready("reload refused; polling with the running configuration");
        return false;
    }

    // The devices stay while this runs: a line removes one only under the
    // registry lock.
    std::lock_guard<std::mutex> registry(session_.registry_mutex());
    LineChanges changes;
    std::vector<unsigned> kept, added;
    std::set<unsigned> named;
    for (const DeviceConfig& config : next.devices) {
        named.insert(config.data_id);
        HostedDevice* running = session_.find_device(config.data_id);
        // Example: running 1, 2 and 3, the file names 1 and 2 with 2 moved to another unit: 1 is
        // kept, 2 is removed and added, and 3 is removed below.
        if (running && same_place(running->config, config)) {
            try {
                running->device->InitSetting(config.settings);
            } catch (const std::exception& e) {
                terminal_.log(LogLevel::warning) << "device " << config.data_id
                                                 << ": the plug-in rejected its settings (" << e.what()
                                                 << "); it goes on with what it took" << std::endl;
            }
            changes.tables[config.data_id] = config.tables;
            // At once, under the registry lock: a register taken out of the
            // list must not be written a moment longer.
            running->config.writable = config.writable;
            kept.push_back(config.data_id);
        } else {
            // A device that moved to another line or unit starts afresh there.
            if (running)
                changes.removed.push_back(config.data_id);
            changes.added.push_back(config);
            added.push_back(config.data_id);
        }
    }
    for (HostedDevice* hosted : session_.devices())
        if (!named.count(hosted->data_id()))
            changes.removed.push_back(hosted->data_id());
    const std::vector<unsigned> removed = changes.removed;
    // A later reload was made against the same running devices and the
    // newer file, so it replaces one not yet applied.
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        pending_ = std::move(changes);
    }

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

std::optional<LineChanges> ConfigReloader::take_changes()
{
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Swapping empties pending_, so each set of changes is taken once.
    std::optional<LineChanges> taken;
    taken.swap(pending_);
    return taken;
}

}  // namespace xk83t_host
