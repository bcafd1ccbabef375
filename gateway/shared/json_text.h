#pragma once

// JSON as the gateway writes it: compact, one line, UTF-8 as it is, numbers
// as short as read back the same; and a document's text read back.

#include <json/value.h>

#include <string>

namespace xk83t_host {

std::string json_text(const Json::Value& value);

// The shortest decimal text that reads back as the same double (0.29, not
// 0.28999999999999998); the caller decides what stands for NaN and the
// infinities, which have none.
std::string shortest_number_text(double value);
// A real as the host publishes it on every MQTT topic: the shortest text
// that reads back as the same double, a whole one with ".0" (1075.0, not
// 1075) so that a member stays a real whatever its value; a store that
// types its fields (Telegraf into InfluxDB) refuses a real member that
// comes once as an integer. null for what JSON cannot hold.
std::string shortest_json_number(double value);

// A display document's text parsed; a null value when it is not JSON.
Json::Value parse_document_text(const std::string& text);

}  // namespace xk83t_host
