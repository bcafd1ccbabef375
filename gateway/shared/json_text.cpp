/*
 * Writes jsoncpp values and doubles as compact JSON text, and parses a document's text back.
 * shortest_json_number adds only the null and ".0" cases to shortest_number_text.
 */
#include "json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <sstream>

namespace xk83t_host {

std::string json_text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string shortest_number_text(double value)
{
    char text[32];
    // to_chars with no format gives the shortest form that reads back the same. That is at most 24
    // characters, so 32 always fits.
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(text, written.ptr);
}

std::string shortest_json_number(double value)
{
    if (!std::isfinite(value))
        return "null";
    std::string text = shortest_number_text(value);
    // 1075 becomes "1075.0", while "0.29" and "1e+20" stay as they are.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

Json::Value parse_document_text(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return Json::Value();
    return root;
}

}  // namespace xk83t_host
