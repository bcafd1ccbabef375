/*
 * Writes one record block's members into a host-built document under names formatted from a prefix
 * and labels. It uses the same field tables as the device's own build. Each writer first copies
 * the block into a local buffer and reads values only from that copy. The document's index
 * operator adds a member when its name is absent.
 */
#include "group_builders.h"

#include "display_tables.h"
#include "member_name.h"

#include <cstring>

namespace xk83t {

void write_line_members(Json::Value& document, const char* block, const char* prefix, const char* line)
{
    unsigned char copy[sizeof(XK83T_Inline_t)];
    std::memcpy(copy, block, sizeof copy);
    for (const BlockField& f : kInlineFields)
        assign_member(document[member_name(f.name_format, prefix, line)], f.reading, f.divisor, copy + f.offset);
}

void write_feeder_members(Json::Value& document, const char* block, const char* prefix, const char* f1,
                          const char* f2, const char* f3)
{
    unsigned char copy[sizeof(XK83T_Feeder_t)];
    std::memcpy(copy, block, sizeof copy);
    const char* const labels[kFeedersPerGroup] = {f1, f2, f3};
    // Labels f1, f2 and f3 go to elements 0, 1 and 2, each kFeederElementSize bytes after the one
    // before.
    for (int element = 0; element < kFeedersPerGroup; ++element)
        for (const BlockField& f : kFeederFields)
            assign_member(document[member_name(f.name_format, prefix, labels[element])], f.reading, f.divisor,
                          copy + f.offset + element * kFeederElementSize);
}

void write_switch_member(Json::Value& document, char side, const char* reg, const char* prefix,
                         const char* number_text)
{
    unsigned char copy[sizeof(std::uint16_t)];
    std::memcpy(copy, reg, sizeof copy);
    // Any side other than 'A' is named with the B format.
    const char* format = side == 'A' ? kASwitchFormat : kBSwitchFormat;
    assign_member(document[member_name(format, prefix, number_text)], Reading::kStatus, 1.0, copy);
}

}  // namespace xk83t
