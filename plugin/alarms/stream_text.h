#pragma once

#include <json/value.h>

#include <string>

namespace xk83t {

// A document value as the JSON library's stream output (operator<<) writes
// it: "50.5", "null", "\"正常\""...
std::string stream_text(const Json::Value& value);
// The same, appended; a real or a null allocates nothing once out has room.
void append_stream_text(std::string& out, const Json::Value& value);

}  // namespace xk83t
