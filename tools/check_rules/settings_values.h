#pragma once

// Checks of the values the plug-in reads from a settings document as text:
// "b_mode", and in mode 5 the limits of "thresholdSetting". The plug-in
// reads a text that is no number as 0 and clamps one out of range without a
// word, so a typo becomes a wrong alarm; these findings say what each will
// be read as, and which limits are dropped for a missing key.

#include "rule_checks.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace xk83t_check_rules {

enum class NumberKind { Whole, Real };

// Empty when `text` reads as the number it shows; else what is wrong with it
// and what the plug-in takes from it ("is not a number: read as 0").
std::string number_text_problem(const std::string& text, NumberKind kind);

// In the order of the document's members.
std::vector<Finding> check_settings_values(const Json::Value& settings, int mode, const std::string& settings_file);

}  // namespace xk83t_check_rules
