#include "stream_text.h"

#include <control/compact_json.h>

#include <json/writer.h>

#include <sstream>

namespace xk83t {
namespace {

bool has_comments(const Json::Value& value)
{
    return value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
           value.hasComment(Json::commentAfter);
}

}  // namespace

void append_stream_text(std::string& out, const Json::Value& value)
{
    // The stream output sets up a whole writer (a settings document among
    // it) for every value; a real or a null without comments comes out as
    // the library's own number text or "null", made here directly.
    if (!has_comments(value)) {
        if (value.type() == Json::realValue) {
            append_real(out, value.asDouble());
            return;
        }
        if (value.type() == Json::nullValue) {
            out += "null";
            return;
        }
    }
    std::ostringstream text;
    text << value;
    out += text.str();
}

std::string stream_text(const Json::Value& value)
{
    std::string text;
    append_stream_text(text, value);
    return text;
}

}  // namespace xk83t
