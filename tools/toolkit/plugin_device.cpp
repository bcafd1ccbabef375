/*
 * Makes a device from the first provider, in the given order, that is a device provider; null when
 * none is.
 */
#include "plugin_device.h"

namespace xk83t_toolkit {

DevicePtr create_device(const Providers& providers)
{
    for (const auto& provider : providers)
        if (const auto* device_provider = dynamic_cast<const SMDSPDeviceProvider*>(provider.get()))
            return DevicePtr(device_provider->create());
    return nullptr;
}

}  // namespace xk83t_toolkit
