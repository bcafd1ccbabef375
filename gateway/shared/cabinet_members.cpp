#include "cabinet_members.h"

#include <cstdio>

namespace xk83t_host {

std::string incomer_member(char side, const char* quantity)
{
    return std::string(1, side) + "路进线" + quantity;
}

std::string feeder_member(char side, int number, const char* quantity)
{
    char label[16];
    std::snprintf(label, sizeof label, "%c%02d", side, number);
    return label + std::string(quantity);
}

std::string feeder_switch_member(char side, int number)
{
    return std::string(1, side) + std::to_string(number) + "开关告警状态";
}

const Json::Value* document_member(const Json::Value& document, const std::string& name)
{
    if (!document.isObject())
        return nullptr;
    return document.find(name.data(), name.data() + name.size());
}

bool feeder_in_use(const Json::Value& document, char side, int number)
{
    const Json::Value* state = document_member(document, feeder_switch_member(side, number));
    return !(state && state->isString() && state->asString() == kStateNotInUse);
}

FeederUse feeder_use(const Json::Value& document)
{
    FeederUse use;
    for (char side : kCabinetSides)
        for (int n = 1; n <= kFeedersPerSide; ++n)
            use.push_back(feeder_in_use(document, side, n));
    return use;
}

FeederUse feeder_use(const DocumentReading& reading)
{
    FeederUse use;
    for (char side : kCabinetSides)
        for (int n = 1; n <= kFeedersPerSide; ++n)
            use.push_back(string_member(reading, feeder_switch_member(side, n)) != std::string_view(kStateNotInUse));
    return use;
}

bool state_in_alarm(const Json::Value& state)
{
    return state.isString() && state.asString() == kStateInAlarm;
}

}  // namespace xk83t_host
