#include "json_text.h"

#include <json/writer.h>

namespace xk83t_host {

std::string json_text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace xk83t_host
