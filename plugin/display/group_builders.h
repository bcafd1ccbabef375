#pragma once

// Writers of one record block's display members under names formatted from
// a prefix and labels, for a host that builds a document of its own blocks.
// The device's own rebuild writes the same members from the same tables
// without formatting names (document_builder.h). Each writer copies its block
// first and reads only the copy. The caller holds the lock that guards the
// document.

#include <json/value.h>

namespace xk83t {

void write_line_members(Json::Value& document, const char* block, const char* prefix, const char* line);
void write_feeder_members(Json::Value& document, const char* block, const char* prefix, const char* f1,
                          const char* f2, const char* f3);
// Side "A" or "B"; number_text is the switch number without leading zeros.
void write_switch_member(Json::Value& document, char side, const char* reg, const char* prefix,
                         const char* number_text);

}  // namespace xk83t
