#pragma once

// A device plug-in loaded by path: dlopen, then its providers from the
// exported get_providers. Devices it creates must be destroyed before the
// library is closed.

#include <toolkit/plugin_device.h>

#include <string>
#include <vector>

namespace xk83t_host {

using xk83t_toolkit::DevicePtr;

// The folder of the running program.
std::string executable_dir();

class PluginLibrary {
public:
    // Throws std::runtime_error with the loader's message.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // One new device from the first device provider; throws
    // std::runtime_error when there is none.
    DevicePtr create_device() const;
    const std::string& path() const { return path_; }

    // Where the plug-in is looked for when no path is given, in order:
    // beside the executable, then in ../lib/xk83t/ from it.
    static std::vector<std::string> default_candidates();
    // The first candidate that exists; empty when there is none.
    static std::string find_default();

private:
    std::string path_;
    void* handle_ = nullptr;
    xk83t_toolkit::Providers providers_;
};

}  // namespace xk83t_host
