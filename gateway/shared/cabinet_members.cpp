/*
 * Builds the display document's member names for a cabinet's incoming lines, feeders and feeder
 * switches, and reads feeder use and alarm state from a read document by those names. feeder_use
 * walks side A, then side B, and feeders 1 to 48 on each.
 */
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
    // Side 'B' and number 7 give "B07". The switch's name keeps no leading zero: "B7".
    std::snprintf(label, sizeof label, "%c%02d", side, number);
    return label + std::string(quantity);
}

std::string feeder_switch_member(char side, int number)
{
    return std::string(1, side) + std::to_string(number) + "开关告警状态";
}

bool feeder_in_use(const DocumentReading& document, char side, int number)
{
    return string_member(document, feeder_switch_member(side, number)) != std::string_view(kStateNotInUse);
}

FeederUse feeder_use(const DocumentReading& document)
{
    FeederUse use;
    for (char side : kCabinetSides)
        for (int n = 1; n <= kFeedersPerSide; ++n)
            use.push_back(feeder_in_use(document, side, n));
    return use;
}

bool state_in_alarm(const DocumentReading& document, const DocumentMember& state)
{
    return state.kind == DocumentMember::Kind::Text && text_of(document, state) == kStateInAlarm;
}

}  // namespace xk83t_host
