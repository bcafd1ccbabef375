/*
 * Builds, once per process, the list of every member the display document holds. Each entry
 * carries its name, its kind, where its source sits in the record, and how its value is read and
 * scaled. Names are formatted from the display tables a single time. The list is sorted by name
 * bytes so that a build can walk it alongside the document's own member order. It is kept, with
 * the "AlertArray" entry names, in a plan that is never freed.
 */
#include "display_plan.h"

#include "display_tables.h"
#include "lasting.h"
#include "member_name.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace xk83t {
namespace {

std::vector<PlannedMember> make_members()
{
    std::vector<PlannedMember> members;
    const auto add_fixed = [&members](const FixedMember& m) {
        members.push_back({m.name, MemberKind::kValue, m.offset, m.reading, m.divisor});
    };

    for (const FixedMember& m : kIdentityMembers)
        add_fixed(m);

    for (const IncomingLine& line : kIncomingLines)
        for (const BlockField& f : kInlineFields)
            members.push_back({member_name(f.name_format, "", line.label), MemberKind::kValue,
                               line.offset + f.offset, f.reading, f.divisor});

    for (int group = 0; group < kFeederGroupCount; ++group) {
        // Groups follow one another at a fixed stride, so group 2 starts at the feeder array's
        // offset plus 2 * sizeof(XK83T_Feeder_t).
        const std::size_t block = offsetof(XK83T_Data_t, feeder) + group * sizeof(XK83T_Feeder_t);
        for (int element = 0; element < kFeedersPerGroup; ++element) {
            const std::string label = feeder_label(group, element);
            // Element j of a quantity lies j * kFeederElementSize bytes after element 0, so a
            // source is the group's block, then the field, then the element's step.
            for (const BlockField& f : kFeederFields)
                members.push_back({member_name(f.name_format, "", label.c_str()), MemberKind::kValue,
                                   block + f.offset + element * kFeederElementSize, f.reading, f.divisor});
        }
    }

    add_fixed(kSystemAlarm);
    for (const FixedMember& m : kLineStates)
        add_fixed(m);

    for (const SwitchRange& range : kSwitchRanges)
        for (int i = 0; i < range.count; ++i) {
            // Numbers count on from the range's first number, so the third register of a 25-48
            // range is named from "27", and each register is two bytes after the one before.
            const std::string number = std::to_string(range.first_number + i);
            members.push_back({member_name(range.name_format, "", number.c_str()), MemberKind::kValue,
                               range.offset + i * sizeof(std::uint16_t), Reading::kStatus, 1.0});
        }

    for (const FixedMember& m : kClimateMembers)
        add_fixed(m);

    members.push_back({kUpdateTimeName, MemberKind::kUpdateTime, offsetof(XK83T_Data_t, update_time),
                       Reading::kRegister, 1.0});
    // The alert object has no source of its own: its offset is not read, and its entries come from
    // the alarm registers at each build.
    members.push_back({kAlertArrayName, MemberKind::kAlertArray, 0, Reading::kRegister, 1.0});

    // The document keeps its members ordered by their bytes, as
    // std::string compares them.
    std::sort(members.begin(), members.end(),
              [](const PlannedMember& a, const PlannedMember& b) { return a.name < b.name; });
    members.shrink_to_fit();
    return members;
}

std::array<std::string, 4> alert_line_names()
{
    // The four alert names are copies of the line-state names in the same order, so write_alerts
    // pairs alert_lines[i] with kLineStates[i].
    static_assert(std::size(kLineStates) == 4, "one alert entry per incoming-line state");
    return {kLineStates[0].name, kLineStates[1].name, kLineStates[2].name, kLineStates[3].name};
}

}  // namespace

// The plan is made at the first call; a function-local static is initialised once, even when
// callers race.
const DisplayPlan& display_plan()
{
    // Never freed: documents and their copies point at these names.
    static const DisplayPlan* const plan =
        make_lasting<DisplayPlan>(make_members(), std::string(kSystemAlarm.name), alert_line_names());
    return *plan;
}

}  // namespace xk83t
