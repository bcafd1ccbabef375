#pragma once

// JSON as the web server writes it: compact, one line, UTF-8 as it is.

#include <json/value.h>

#include <string>

namespace xk83t_host {

std::string json_text(const Json::Value& value);

}  // namespace xk83t_host
