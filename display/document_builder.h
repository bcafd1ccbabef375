#pragma once

// Writes the display document's members from the record, in place.
//
// Every build walks the document's members in their own order alongside the
// display plan. A member the device wrote before carries the plan's lasting
// name as its key, so it is recognised by the key's address; any other key
// is compared by its bytes. Members added by the rule lookups, or by a host
// through the document's address, sit between the planned ones and are left
// as they are. When a planned member is missing (a first build, or a host
// removed one) it is added and the walk starts again. No name is formatted
// and, once the document has its members, nothing is allocated.

#include "recycled_text.h"

#include <json/value.h>

namespace xk83t {

class DocumentBuilder {
public:
    // The caller holds the lock that guards `document`. A null document
    // becomes an object; members already there, null or not, are kept.
    void build(Json::Value& document, const unsigned char* record);

private:
    // False when a planned member is missing; the members before it are
    // written.
    bool write_planned_members(Json::Value& document, const unsigned char* record);

    RecycledText update_time_;
};

}  // namespace xk83t
