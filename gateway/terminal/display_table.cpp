/*
 * Renders one device's display document, as jsoncpp read it, as text for a terminal. The output is
 * a header with the update time, the alarm and the identity; a table of the incoming lines; both
 * sides' feeders side by side; and the environment with any latched alarms. Every value goes
 * through value_text, and column widths come from display_width, so CJK headings line up.
 * render_document calls the parts in that order with a blank line between them, or prints one line
 * when the document is not an object.
 */
#include "display_table.h"

#include "shared/cabinet_members.h"
#include "terminal/text_width.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace xk83t_host {

namespace {

// A column or row of the table: its heading, the member-name suffix it
// shows, and the decimals the device's scaling gives it (-1: a text).
struct Quantity {
    const char* heading;
    const char* suffix;
    int decimals;
};

// Heading and member name are the same here; a number among these shows no decimals.
constexpr Quantity kIdentity[] = {
    {"系统硬件编码", "系统硬件编码", 0},
    {"系统软件版本号", "系统软件版本号", 0},
    {"系统序列号1", "系统序列号1", 0},
    {"系统序列号2", "系统序列号2", 0},
};

// Each suffix follows the side letter: 'A' plus "路进线-电压" names "A路进线-电压". The two state rows carry
// no hyphen, like the names incomer_member builds.
constexpr Quantity kLineRows[] = {
    {"电压", "路进线-电压", 2},
    {"电流", "路进线-电流", 2},
    {"有功功率", "路进线-有功功率", 3},
    {"有功电能", "路进线-有功电能", 1},
    {"正极绝缘电阻", "路进线-正极绝缘电阻", 2},
    {"负极绝缘电阻", "路进线-负极绝缘电阻", 2},
    {"电流负载比", "路进线-电流负载比", 2},
    {"开关告警状态", "路进线开关告警状态", -1},
    {"防雷器告警状态", "路进线防雷器告警状态", -1},
};

// Suffixes follow the feeder's label: "A01" plus "电流负载比". The heading is shorter than the suffix.
constexpr Quantity kFeederColumns[] = {
    {"电压", "电压", 2},
    {"电流", "电流", 2},
    {"绝缘电阻", "绝缘电阻", 2},
    {"有功功率", "有功功率", 3},
    {"有功电能", "有功电能", 1},
    {"负载比", "电流负载比", 2},
};

constexpr Quantity kEnvironment[] = {
    {"环境温度", "环境温度", 1},
    {"环境湿度", "环境湿度", 1},
};

constexpr const char* kSwitchHeading = "开关";
constexpr const char* kFeederHeading = "馈线";

// A missing or null member shows "-", a string shows as it is, and an array or object shows "?". A
// number is shown with fixed decimals: 230.456 with 2 gives "230.46".
std::string value_text(const Json::Value& document, const std::string& name, int decimals)
{
    if (!document.isObject() || !document.isMember(name))
        return "-";
    const Json::Value& v = document[name];
    if (v.isNull())
        return "-";
    if (v.isString())
        return v.asString();
    if (v.isBool())
        return v.asBool() ? "true" : "false";
    if (v.isNumeric()) {
        char text[48];
        // A negative precision would mean "none given" to printf, which is 6 decimals. The max
        // turns -1 into 0, so a text row that holds a number shows it whole.
        std::snprintf(text, sizeof text, "%.*f", std::max(decimals, 0), v.asDouble());
        return text;
    }
    return "?";
}

std::string feeder_label(int side, int number)
{
    char label[8];
    // side is an index into kCabinetSides, 0 or 1, not the letter that feeder_member takes.
    std::snprintf(label, sizeof label, "%c%02d", kCabinetSides[side], number);
    return label;
}

// The cells of one side's feeder row: label, quantities, switch state.
std::vector<std::string> feeder_cells(const Json::Value& document, int side, int number)
{
    const std::string label = feeder_label(side, number);
    std::vector<std::string> cells{label};
    for (const Quantity& q : kFeederColumns)
        cells.push_back(value_text(document, label + q.suffix, q.decimals));
    // The switch state is always the row's last cell. render_feeders compares it with the
    // not-in-use text, and join_cells sets it to the left.
    cells.push_back(value_text(document, feeder_switch_member(kCabinetSides[side], number), -1));
    return cells;
}

std::string trimmed(std::string line)
{
    // Padding leaves trailing spaces, most of all where a blank cell fills the shorter side.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::vector<std::string> feeder_headings()
{
    std::vector<std::string> headings{kFeederHeading};
    for (const Quantity& q : kFeederColumns)
        headings.push_back(q.heading);
    headings.push_back(kSwitchHeading);
    return headings;
}

std::string join_cells(const std::vector<std::string>& cells, const std::vector<int>& widths)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += ' ';
        // Labels and texts to the left, numbers to the right.
        const bool left = i == 0 || i + 1 == cells.size();
        // widths needs at least as many entries as cells; every row here has one cell per heading.
        line += left ? pad_right(cells[i], widths[i]) : pad_left(cells[i], widths[i]);
    }
    return line;
}

void render_header(const Json::Value& document, unsigned data_id, std::ostream& out)
{
    // The time and the alarm state are read as texts, with decimals -1.
    out << "XK83T device " << data_id << "  更新时间 " << value_text(document, kUpdateTimeMember, -1) << "  系统总告警状态 "
        << value_text(document, kSystemAlarmMember, -1) << '\n';
    std::string identity;
    for (const Quantity& q : kIdentity)
        identity += std::string(identity.empty() ? "" : "  ") + q.heading + " " + value_text(document, q.suffix, q.decimals);
    out << identity << '\n';
}

void render_lines(const Json::Value& document, std::ostream& out)
{
    // Widths start from the corner heading and the "A路" side heading, so a table of short values
    // still fits its headings.
    int heading_width = display_width("进线");
    for (const Quantity& q : kLineRows)
        heading_width = std::max(heading_width, display_width(q.heading));
    std::vector<std::vector<std::string>> rows;
    int value_width = display_width("A路");
    for (const Quantity& q : kLineRows) {
        std::vector<std::string> row{q.heading};
        for (const char side : kCabinetSides) {
            row.push_back(value_text(document, side + std::string(q.suffix), q.decimals));
            value_width = std::max(value_width, display_width(row.back()));
        }
        rows.push_back(row);
    }
    // Two spaces separate the columns. Values are set to the right.
    out << pad_right("进线", heading_width) << "  " << pad_left("A路", value_width) << "  "
        << pad_left("B路", value_width) << '\n';
    for (const auto& row : rows)
        out << pad_right(row[0], heading_width) << "  " << pad_left(row[1], value_width) << "  "
            << pad_left(row[2], value_width) << '\n';
}

// "A33-A48, B41-B48": runs of feeder numbers per side.
std::string feeder_runs(const std::vector<int> (&numbers)[2])
{
    std::string text;
    for (int side = 0; side < 2; ++side)
        for (std::size_t i = 0; i < numbers[side].size();) {
            std::size_t j = i;
            // j moves on while the next number is one higher. Numbers arrive ascending, so A's 33
            // to 48 and B's 41 to 48 give "A33-A48, B41-B48", and a lone 5 gives "A05".
            while (j + 1 < numbers[side].size() && numbers[side][j + 1] == numbers[side][j] + 1)
                ++j;
            text += (text.empty() ? "" : ", ") + feeder_label(side, numbers[side][i]);
            if (j > i)
                text += "-" + feeder_label(side, numbers[side][j]);
            i = j + 1;
        }
    return text;
}

// Feeders the device reports as not in use carry no readings worth a row:
// they are named on one line after the table.
void render_feeders(const Json::Value& document, std::ostream& out)
{
    const std::vector<std::string> headings = feeder_headings();
    std::vector<int> widths;
    for (const std::string& h : headings)
        widths.push_back(display_width(h));
    std::vector<std::vector<std::string>> cells[2];
    std::vector<int> unused[2];
    for (int side = 0; side < 2; ++side)
        for (int number = 1; number <= kFeedersPerSide; ++number) {
            std::vector<std::string> row = feeder_cells(document, side, number);
            // Rows not in use are set aside before the widths are taken, so they never widen a
            // column.
            if (row.back() == kStateNotInUse) {
                unused[side].push_back(number);
                continue;
            }
            for (std::size_t i = 0; i < widths.size(); ++i)
                widths[i] = std::max(widths[i], display_width(row[i]));
            cells[side].push_back(std::move(row));
        }
    // A row of empty cells fills in for the side with fewer rows. Padding it to the widths keeps
    // side B's cells under their headings.
    const std::vector<std::string> blank(headings.size());
    const std::string heading = join_cells(headings, widths);
    // The same heading is written for both halves, joined by "  |  ".
    out << trimmed(heading + "  |  " + heading) << '\n';
    const std::size_t rows = std::max(cells[0].size(), cells[1].size());
    for (std::size_t row = 0; row < rows; ++row)
        out << trimmed(join_cells(row < cells[0].size() ? cells[0][row] : blank, widths) + "  |  " +
                       join_cells(row < cells[1].size() ? cells[1][row] : blank, widths))
            << '\n';
    if (!unused[0].empty() || !unused[1].empty())
        out << kStateNotInUse << ": " << feeder_runs(unused) << '\n';
}

void render_environment(const Json::Value& document, std::ostream& out)
{
    std::string line;
    for (const Quantity& q : kEnvironment)
        line += std::string(line.empty() ? "" : "  ") + q.heading + " " + value_text(document, q.suffix, q.decimals);
    out << line << '\n';
    // A document that is not an object, or one without AlertArray, gives a null value. Only a
    // non-empty object prints a line.
    const Json::Value& latched = document.isObject() ? document["AlertArray"] : Json::Value::nullSingleton();
    if (latched.isObject() && !latched.empty()) {
        std::string members;
        for (const std::string& name : latched.getMemberNames())
            members += "  " + name + "=" + value_text(latched, name, 0);
        out << "AlertArray (latched since start)" << members << '\n';
    }
}

}  // namespace

void render_document(const Json::Value& document, unsigned data_id, std::ostream& out)
{
    // A null value, as parse_document_text gives for text that is not JSON, is not an object and
    // takes this branch.
    if (!document.isObject()) {
        out << "XK83T device " << data_id << ": the display document is empty (no cycle shown yet)\n";
        return;
    }
    render_header(document, data_id, out);
    out << '\n';
    render_lines(document, out);
    out << '\n';
    render_feeders(document, out);
    out << '\n';
    render_environment(document, out);
}

}  // namespace xk83t_host
