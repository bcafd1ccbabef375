/*
 * Loads a device plug-in with dlopen and keeps the providers returned by its get_providers. It
 * creates devices from those providers, and clears them before dlclose. It also finds the running
 * program's folder through /proc/self/exe, for the places where the plug-in is looked for by
 * default.
 */
#include "plugin_library.h"

#include <provider/get_providers.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdexcept>
#include <unistd.h>

namespace xk83t_host {

std::string executable_dir()
{
    char path[PATH_MAX];
    // readlink does not add a terminating NUL, so only the n bytes it returns are used; failure
    // falls back to the current folder.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

PluginLibrary::PluginLibrary(const std::string& path) : path_(path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
    // On a missing symbol the library is closed here, since the destructor does not run when the
    // constructor throws.
    auto entry = reinterpret_cast<GetProvidersFn>(dlsym(handle_, "get_providers"));
    if (!entry) {
        const std::string why = dlerror();
        dlclose(handle_);
        throw std::runtime_error(path + " has no get_providers: " + why);
    }
    providers_ = entry();
}

PluginLibrary::~PluginLibrary()
{
    // The providers are cleared before dlclose, because their code lives in the library.
    providers_.clear();
    if (handle_)
        dlclose(handle_);
}

DevicePtr PluginLibrary::create_device() const
{
    DevicePtr device = xk83t_toolkit::create_device(providers_);
    if (!device)
        throw std::runtime_error(path_ + " provides no device");
    return device;
}

std::vector<std::string> PluginLibrary::default_candidates()
{
#ifndef XK83T_PLUGIN_FROM_BINDIR
#define XK83T_PLUGIN_FROM_BINDIR "../lib/xk83t/xk83t.so"
#endif
    // Built: the plug-in sits beside the program. Installed: where the
    // install rules put it, relative to the program's folder.
    const std::string dir = executable_dir();
    // The literal is joined to "/" at compile time: a program in /a/bin gives /a/bin/xk83t.so,
    // then /a/bin/../lib/xk83t/xk83t.so.
    return {dir + "/xk83t.so", dir + "/" XK83T_PLUGIN_FROM_BINDIR};
}

std::string PluginLibrary::find_default()
{
    // The first candidate the process may read wins; an empty result leaves the choice to the
    // caller.
    for (const std::string& candidate : default_candidates())
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    return {};
}

}  // namespace xk83t_host
