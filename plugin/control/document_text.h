#pragma once

// The display document's compact text (code 801), written once per change
// of the document and handed out again while it stays unchanged.
//
// The device moves its document version on with every change it makes or
// cannot see (a rebuild, a group builder, an 803 request); the inserting
// lookups of the mode 1 and 3 evaluations can only add members. The text is
// therefore current while the version and the number of members are those
// it was written at.

#include "compact_json.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace xk83t {

class DocumentText {
public:
    // lasting_keys: the document's lasting member names, quoted once.
    explicit DocumentText(const QuotedKeys& lasting_keys) : lasting_keys_(lasting_keys) {}

    // The text Json::FastWriter writes for `document` now. The caller holds
    // the lock that guards the document.
    const std::string& of(const Json::Value& document, std::uint64_t version);

private:
    const QuotedKeys& lasting_keys_;
    std::string text_;
    std::uint64_t version_ = 0;
    Json::ArrayIndex members_ = 0;
    bool written_ = false;
};

}  // namespace xk83t
