#pragma once

// Where a cabinet's parts sit in the display document: the member names of
// the incoming lines, the feeders and their switches, and the state texts
// the device writes. The metrics and Home Assistant discovery both walk the
// cabinet through these.

#include "shared/document_reading.h"

#include <string>
#include <vector>

namespace xk83t_host {

// The two sides: incoming line A feeds side A's feeders, B side B's.
inline constexpr char kCabinetSides[] = {'A', 'B'};
inline constexpr int kFeedersPerSide = 48;

// The device's clock, "2024-03-05 08:00:00": it moves every cycle, however
// still the plant stands.
inline constexpr const char* kUpdateTimeMember = "更新时间";
// The device's own summary of its alarms, a state text.
inline constexpr const char* kSystemAlarmMember = "系统总告警状态";

// The state texts of a switch or surge protector.
inline constexpr const char* kStateInAlarm = "告警";
inline constexpr const char* kStateNotInUse = "未启用";

// "A路进线" followed by the quantity: "A路进线-电压", "A路进线开关告警状态".
std::string incomer_member(char side, const char* quantity);
// The feeder's two-digit label followed by the quantity: "A01电流".
std::string feeder_member(char side, int number, const char* quantity);
// A feeder's switch state: its number without leading zeros, "A1开关告警状态".
std::string feeder_switch_member(char side, int number);

// False when the device reports the feeder's switch as not in use; a
// document without the member counts the feeder as in use.
bool feeder_in_use(const DocumentReading& document, char side, int number);
// Every feeder's use, side A's 1-48 then side B's: at
// [side index * kFeedersPerSide + number - 1].
using FeederUse = std::vector<bool>;
FeederUse feeder_use(const DocumentReading& document);
// True when a state member is a string holding the alarm text.
bool state_in_alarm(const DocumentReading& document, const DocumentMember& state);

}  // namespace xk83t_host
