#pragma once

// A device of the plug-in, created the way a host creates one: from the
// first device provider among those get_providers answered, whether the
// plug-in was loaded from its .so or linked in.

#include <sdk/provider.h>
#include <sdk/vdevice.h>

#include <memory>
#include <vector>

namespace xk83t_toolkit {

using Providers = std::vector<std::shared_ptr<Provider>>;
using DevicePtr = std::unique_ptr<SMDVDevice>;

// Null when no provider makes devices.
DevicePtr create_device(const Providers& providers);

}  // namespace xk83t_toolkit
