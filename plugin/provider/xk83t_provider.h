/*
 * Declares the provider through which the host creates XK83T devices.
 */
#pragma once

#include <sdk/provider.h>

class XK83TProvider : public SMDSPDeviceProvider {
public:
    ~XK83TProvider() override;
    SMDVDevice* create() const override;
};
