#pragma once

// JSON as the web server writes it: compact, one line, UTF-8 as it is; and
// a document's text read back.

#include <json/value.h>

#include <string>

namespace xk83t_host {

std::string json_text(const Json::Value& value);

// A display document's text parsed; a null value when it is not JSON.
Json::Value parse_document_text(const std::string& text);

}  // namespace xk83t_host
