#include "document_text.h"

namespace xk83t {

const std::string& DocumentText::of(const Json::Value& document, std::uint64_t version)
{
    if (!written_ || version != version_ || document.size() != members_) {
        // Written into the same string each time: its room is kept.
        text_.clear();
        append_compact_json(document, text_, lasting_keys_);
        version_ = version;
        members_ = document.size();
        written_ = true;
    }
    return text_;
}

}  // namespace xk83t
