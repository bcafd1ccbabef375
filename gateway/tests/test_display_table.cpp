// The readable table of a display document, from a small hand-written
// document: values land in their rows and columns with the device's
// decimals, missing members show as "-", and CJK headings keep the columns
// aligned.

#include <terminal/display_table.h>
#include <configuration/host_config.h>
#include <terminal/text_width.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace xk83t_host;

namespace {

// Splits rendered text at each newline with getline, so a final newline adds no empty last line
// and every line keeps its padding spaces.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Splits at any run of whitespace, so column padding of any width drops out and tests compare only
// the words of a row, not how wide its columns are.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

class DisplayTable : public ::testing::Test {
protected:
    // Renders the fixture once before each test as device 7, the number the header test expects
    // after "device", and keeps both the whole text and its lines.
    void SetUp() override
    {
        std::ostringstream out;
        render_document(read_json_file(XK83T_TOOLS_FIXTURES "/display_document.json"), 7, out);
        text = out.str();
        lines = lines_of(text);
    }

    // The feeder row whose side-A label is label, split at the separator.
    std::pair<std::vector<std::string>, std::vector<std::string>> feeder_row(const std::string& label) const
    {
        // A starts-with test; the space after the label keeps a label from matching a longer label
        // that begins with it.
        for (const std::string& line : lines)
            if (line.rfind(label + " ", 0) == 0) {
                // Words left of the first '|' are the side-A feeder, words right of it the side-B
                // feeder; a row with nothing after the bar gives an empty side B.
                const auto bar = line.find('|');
                return {words_of(line.substr(0, bar)), words_of(line.substr(bar + 1))};
            }
        // A non-fatal failure: the test goes on with an empty pair, so its comparisons fail
        // instead of the test stopping here.
        ADD_FAILURE() << "no row " << label;
        return {};
    }

    // Returns the first line that begins with start; callers add a trailing space when start must
    // match a whole row name.
    std::string line_starting(const std::string& start) const
    {
        for (const std::string& line : lines)
            if (line.rfind(start, 0) == 0)
                return line;
        ADD_FAILURE() << "no line starting with " << start;
        return {};
    }

    std::string text;
    std::vector<std::string> lines;
};

TEST_F(DisplayTable, HeaderNamesDeviceTimeAndIdentity)
{
    // The date and time come out without zero padding, so "2024-3-5" and "7:4:9" are whole words.
    EXPECT_EQ(words_of(lines.at(0)),
              (std::vector<std::string>{"XK83T", "device", "7", "更新时间", "2024-3-5", "7:4:9", "系统总告警状态", "告警"}));
    EXPECT_EQ(words_of(lines.at(1)), (std::vector<std::string>{"系统硬件编码", "2097", "系统软件版本号", "261",
                                                               "系统序列号1", "8228", "系统序列号2", "1543"}));
}

TEST_F(DisplayTable, IncomingLinesSideBySideWithTheirDecimals)
{
    // Each incoming quantity keeps its own decimals: two for voltage and current, three for power,
    // one for energy; text states such as "无效值" pass through unchanged.
    const struct {
        const char* row;
        const char* a;
        const char* b;
    } cases[] = {
        {"电压", "53.51", "53.47"},        {"电流", "178.50", "160.11"},
        {"有功功率", "9.551", "-0.500"},   {"有功电能", "250000.1", "198000.0"},
        {"正极绝缘电阻", "420.00", "417.00"}, {"电流负载比", "44.63", "40.03"},
        {"开关告警状态", "告警", "正常"},  {"防雷器告警状态", "正常", "无效值"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The space after the row name keeps "电流" from matching the "电流负载比" row.
        EXPECT_EQ(words_of(line_starting(std::string(c.row) + " ")), (std::vector<std::string>{c.row, c.a, c.b}));
    }
}

TEST_F(DisplayTable, FeederRowsCarryQuantitiesAndSwitchStatePerSide)
{
    const auto [a01, b01] = feeder_row("A01");
    // Label, six quantities in the device's decimals, then the switch state.
    EXPECT_EQ(a01, (std::vector<std::string>{"A01", "53.41", "4.02", "379.19", "0.215", "937.5", "25.13", "正常"}));
    // B01 has no members in the fixture, so each of its seven cells shows "-".
    EXPECT_EQ(b01, (std::vector<std::string>{"B01", "-", "-", "-", "-", "-", "-", "-"}));

    const auto [a07, b07] = feeder_row("A07");
    EXPECT_EQ(a07.back(), "告警");  // switch A7 belongs to feeder A07

    const auto [a47, b47] = feeder_row("A47");
    // The row found by its side-A label A47 carries feeder B47 to the right of the bar.
    EXPECT_EQ(b47.front(), "B47");
}

TEST_F(DisplayTable, FeedersNotInUseFoldIntoOneLine)
{
    // B48 is not in use: its row goes, the side-A row beside it stays.
    const auto [a48, b48] = feeder_row("A48");
    EXPECT_EQ(a48.front(), "A48");
    EXPECT_TRUE(b48.empty());
    // The folded feeders are listed on a single line after "未启用:" instead of being shown as rows.
    EXPECT_EQ(words_of(line_starting("未启用")), (std::vector<std::string>{"未启用:", "B48"}));
}

TEST(DisplayTableFolding, RunsOfFeedersNotInUseAreNamedAsRanges)
{
    // All 96 switch states start as "正常"; the loops below then mark 13 side-A feeders and B1 as
    // not in use.
    Json::Value document(Json::objectValue);
    for (const char* side : {"A", "B"})
        for (int n = 1; n <= 48; ++n)
            document[side + std::to_string(n) + "开关告警状态"] = "正常";
    for (int n : {3, 4, 5, 9, 40, 41, 42, 43, 44, 45, 46, 47, 48})
        document["A" + std::to_string(n) + "开关告警状态"] = "未启用";
    document["B1开关告警状态"] = "未启用";
    std::ostringstream out;
    render_document(document, 1, out);
    const std::string text = out.str();
    // Consecutive runs become ranges (A03-A05), lone feeders stand alone (A09, B01), numbers are
    // padded to two digits, and side A comes before side B.
    EXPECT_NE(text.find("\n未启用: A03-A05, A09, A40-A48, B01\n"), std::string::npos) << text;
    // 35 side-A rows beside 47 side-B rows: 47 rows under the heading.
    int rows = 0;
    for (const std::string& line : lines_of(text))
        rows += line.find("|  B") != std::string::npos;
    EXPECT_EQ(rows, 47);
}

TEST_F(DisplayTable, FeederColumnsStayAlignedUnderChineseHeadings)
{
    const std::string heading = line_starting("馈线");
    int rows = 0;
    for (const std::string& line : lines)
        if (line.size() > 3 && (line[0] == 'A') && line[1] >= '0' && line[1] <= '9') {
            // Compares display columns, not bytes, since a Chinese character is three UTF-8 bytes
            // but two columns; equal widths put every '|' in the heading's column.
            EXPECT_EQ(display_width(line.substr(0, line.find('|'))), display_width(heading.substr(0, heading.find('|'))))
                << line;
            ++rows;
        }
    // In the fixture only B48 is folded, so all 48 side-A rows remain.
    EXPECT_EQ(rows, 48);
}

TEST_F(DisplayTable, EnvironmentAndLatchedAlerts)
{
    EXPECT_EQ(words_of(line_starting("环境温度")), (std::vector<std::string>{"环境温度", "25.3", "环境湿度", "45.0"}));
    // Latched alerts are written as name=value with the value as read: a number as 1, a bool as
    // true.
    EXPECT_EQ(words_of(line_starting("AlertArray")),
              (std::vector<std::string>{"AlertArray", "(latched", "since", "start)", "A路进线开关告警状态=1",
                                        "系统总告警状态=true"}));
}

TEST(DisplayTableEmpty, NullDocumentSaysSo)
{
    std::ostringstream out;
    // A null document still gets a header that names the device, and it says the document is
    // empty.
    render_document(Json::Value(), 3, out);
    EXPECT_NE(out.str().find("device 3"), std::string::npos);
    EXPECT_NE(out.str().find("empty"), std::string::npos);
}

TEST(TextWidth, ChineseCharactersTakeTwoColumns)
{
    EXPECT_EQ(display_width("A01"), 3);
    EXPECT_EQ(display_width("电压"), 4);
    // A(1) + 路(2) + 进线(4) + -(1) + 电压(4) = 12 columns.
    EXPECT_EQ(display_width("A路进线-电压"), 12);
    // 电压 is four columns wide, so padding to six adds two spaces on the left.
    EXPECT_EQ(pad_left("电压", 6), "  电压");
    EXPECT_EQ(pad_right("正常", 6), "正常  ");
    EXPECT_EQ(pad_right("未启用", 4), "未启用");  // never cut
}

}  // namespace
