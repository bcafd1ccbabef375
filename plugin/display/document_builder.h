#pragma once

// Writes the display document's members from the record, in place.
//
// A build walks the document's members in their own order alongside the
// display plan. A member the device wrote carries the plan's lasting name as
// its key, so it is recognised by the key's address; any other key is
// compared by its bytes. Members added by the rule lookups, or by a host,
// sit between the planned ones and are left as they are. When a planned
// member is missing (a first build, or a host removed one) it is added and
// the walk starts again.
//
// The walk notes where each planned member lives. The device itself never
// removes a member, and a map's members stay where they are while others are
// added, so while nobody outside the device can change the document the next
// build writes through those addresses instead of walking. Once the
// document's address has been handed out (code 803) every build walks: the
// holder may remove members at any time. No name is formatted and, once the
// document has its members, nothing is allocated.

#include "member_addresses.h"
#include "recycled_text.h"

#include <json/value.h>

namespace xk83t {

class DocumentBuilder {
public:
    // The caller holds the lock that guards `document`. A null document
    // becomes an object; members already there, null or not, are kept.
    void build(Json::Value& document, const unsigned char* record);

    // Someone outside the device may change the document's members from now
    // on, for as long as the device lives.
    void document_shared() { shared_ = true; }
    // Someone outside the device could change them until now; the next
    // build walks.
    void document_touched() { addresses_.clear(0); }

private:
    // False when a planned member is missing; the members before it are
    // written.
    bool write_planned_members(Json::Value& document, const unsigned char* record);

    void write_known_members(const unsigned char* record);

    RecycledText update_time_;
    bool shared_ = false;
    // Where the planned members were at the last walk, with the document's
    // member count and first member then.
    MemberAddresses addresses_;
    Json::ArrayIndex known_members_ = 0;
    const Json::Value* known_first_ = nullptr;
};

}  // namespace xk83t
