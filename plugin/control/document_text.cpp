#include "document_text.h"

namespace xk83t {

const std::string& DocumentText::of(const Json::Value& document, std::uint64_t version)
{
    if (!written_ || version != version_ || document.size() != members_) {
        // Written into the same string each time: its room is kept. The
        // first text is grown by doubling; its room is then cut to the text
        // and an eighth, which later texts of this document fit.
        const bool first = text_.capacity() == std::string().capacity();
        text_.clear();
        append_compact_json(document, text_, lasting_keys_);
        if (first) {
            std::string fitted;
            fitted.reserve(text_.size() + text_.size() / 8);
            fitted = text_;
            text_.swap(fitted);
        }
        version_ = version;
        members_ = document.size();
        written_ = true;
    }
    return text_;
}

}  // namespace xk83t
