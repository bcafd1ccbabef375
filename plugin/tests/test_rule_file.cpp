// Rule file search and the YAML and INI readers.

#include "support/recording_host.h"
#include "support/temp_workdir.h"

#include <config/alarm_mode.h>
#include <config/rule_file.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>

#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace xk83t_test;
using xk83t::AiRuleMap;
using xk83t::TextMap;

namespace {

// Every test here searches with data id 12, model xk83t and folder mobile. The expected console
// lines show the order: ./ini/12.yaml, 12.ini, xk83t.yaml and xk83t.ini, then four candidates
// under ./ini/mobile/, ending with ./ini/mobile/xk83t.ini.
const xk83t::RuleFileQuery kQuery{12, "xk83t", "mobile"};

struct Read {
    AiRuleMap ai;
    TextMap alarm;
};

// Each call starts from empty maps, so the result holds only what this one call added. Exceptions
// from the reader pass straight to the caller and the partly filled maps are lost.
Read read_rules(int mode, const xk83t::RuleFileQuery& query = kQuery)
{
    Read r;
    xk83t::read_rule_file(query, mode, r.ai, r.alarm);
    return r;
}

class RuleFile : public ::testing::Test {
protected:
    TempWorkdir dir;
    RecordingHost host;  // captures console lines
};

TEST_F(RuleFile, FirstExistingCandidateWins)
{
    struct Case {
        std::vector<const char*> present;
        const char* chosen;
    };
    // Each case lists the files present and the path the search must return. The second case has
    // 12.yaml beating xk83t.ini. In the fifth, an unicom folder is ignored because the query names
    // mobile, so the last candidate ./ini/mobile/xk83t.ini wins.
    const Case cases[] = {
        {{"ini/mobile/12.yaml"}, "./ini/mobile/12.yaml"},
        {{"ini/12.yaml", "ini/xk83t.ini"}, "./ini/12.yaml"},
        {{"ini/12.ini", "ini/mobile/12.yaml"}, "./ini/12.ini"},
        {{"ini/xk83t.yaml", "ini/mobile/12.ini"}, "./ini/xk83t.yaml"},
        {{"ini/unicom/12.yaml", "ini/mobile/xk83t.ini"}, "./ini/mobile/xk83t.ini"},
        {{"ini/mobile/xk83t.yaml", "ini/mobile/12.ini"}, "./ini/mobile/12.ini"},
    };
    for (const Case& c : cases) {
        // A fresh workdir per case keeps earlier cases' files out of the search. The files are
        // empty because only their existence is checked.
        TempWorkdir own;
        for (const char* f : c.present)
            own.write(f, "");
        EXPECT_EQ(xk83t::find_rule_file(kQuery), c.chosen);
    }
}

// Runs check in a child process that cannot read a file with no
// permissions: as root (CI) the permission bits do not bind, so the child
// drops to the unprivileged "nobody" first. The child's exit status is 0
// when every expectation held, else the number of the first that failed.
int run_without_read_permission(const std::function<int()>& check)
{
    // The child runs the check and reports only through its exit status. The parent runs no
    // expectations of its own.
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            const uid_t uid = nobody ? nobody->pw_uid : 65534;
            const gid_t gid = nobody ? nobody->pw_gid : 65534;
            // Groups are dropped and the gid is set before the uid, because after setuid the
            // process may no longer change them. Any failure exits with 100.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(100);
        }
        // _exit skips the atexit handlers and stdio flushing the child inherited from the test
        // process.
        _exit(check());
    }
    int status = 0;
    // A failed fork or wait gives -1, as does a child ended by a signal.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RuleFile, AFileThatCannotBeReadStillCounts)
{
    dir.write("ini/12.yaml", "AI: {}\n");
    namespace fs = std::filesystem;
    // The folders stay open to the unprivileged child; the file does not.
    for (const fs::path& folder : {dir.path(), dir.path() / "ini"})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Only the rule file loses every permission bit, so the child can reach it but not open it.
    fs::permissions(dir.path() / "ini/12.yaml", fs::perms::none);
    const int status = run_without_read_permission([] {
        if (std::ifstream("ini/12.yaml"))
            return 1;  // the file can be read after all: the case did not happen
        // The search counts a path that exists even when it cannot be opened.
        if (xk83t::find_rule_file(kQuery) != "./ini/12.yaml")
            return 2;
        try {
            // Mode 1 makes the YAML reader open the found file, which must fail with
            // YAML::BadFile.
            read_rules(1);
            return 3;
        } catch (const YAML::BadFile&) {
            return 0;  // found, and then the reader's own error
        } catch (...) {
            return 4;
        }
    });
    EXPECT_EQ(status, 0) << "1: the file was readable, 2: it was not found, 3: it was read, "
                            "4: another error, 100: no unprivileged user";
}

TEST_F(RuleFile, NoFileIsNotAnError)
{
    // With no rule file the maps stay empty and nothing throws.
    const Read r = read_rules(1);
    EXPECT_TRUE(r.ai.empty());
    const auto lines = host.console();
    // That is 8 candidate lines, the not-found line, and a parse line with an empty file name.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "test ini/yaml:./ini/12.yaml");
    EXPECT_EQ(lines[7], "test ini/yaml:./ini/mobile/xk83t.ini");
    EXPECT_EQ(lines[8], "data_id:12 model:xk83t b ini not found");
    EXPECT_EQ(lines[9], "parse ini/yaml filename:");
}

// The same rules in both forms, read in every kind of mode.
const char* kYamlRules = R"(AI:
  A路进线-电压: abcdefghij,A路电压
  B路进线-电压: nocomma
  环境温度: id9999999,温度,摄氏
ALARM:
  系统总告警状态: sys001,总告警
  A01电压_1: alarm7,upper
)";
// Same entries as the YAML text, plus ; and # comments, spaces around =, and an [OTHER] section
// that no mode reads.
const char* kIniRules = R"(; rules
[AI]
A路进线-电压 = abcdefghij,A路电压
B路进线-电压=nocomma
# comment
环境温度 = id9999999,温度,摄氏
[ALARM]
系统总告警状态 = sys001,总告警
A01电压_1 = alarm7,upper
[OTHER]
x = y
)";

TEST_F(RuleFile, BothFormsGiveTheSameEntriesPerMode)
{
    // An AI value splits at its first comma: "id9999999,温度,摄氏" gives id "id9999999" and name
    // "温度,摄氏". A value without a comma, such as "nocomma", fills both parts.
    const AiRuleMap mode1_ai = {
        {"A路进线-电压", {"abcdefghij", "A路电压"}},
        {"B路进线-电压", {"nocomma", "nocomma"}},
        {"环境温度", {"id9999999", "温度,摄氏"}},
    };
    const TextMap mode1_alarm = {{"系统总告警状态", "sys001"}, {"A01电压_1", "alarm7"}};
    // In the analog mode an alarm keeps only the text before its first comma. In the alarm mode it
    // keeps the whole value.
    const TextMap mode3_alarm = {{"系统总告警状态", "sys001,总告警"}, {"A01电压_1", "alarm7,upper"}};

    for (const auto& [file, text] : {std::pair{"ini/12.yaml", kYamlRules}, std::pair{"ini/12.ini", kIniRules}}) {
        TempWorkdir own;
        own.write(file, text);
        for (int mode : {0, 1, 2, 3, 4, 5}) {
            const Read r = read_rules(mode);
            // Only kModeAnalogRules fills the AI map. Every other mode in 0 to 5 leaves it empty.
            EXPECT_EQ(r.ai, mode == xk83t::kModeAnalogRules ? mode1_ai : AiRuleMap{}) << file << " mode " << mode;
            const TextMap expected = mode == xk83t::kModeAnalogRules ? mode1_alarm
                                     : mode == xk83t::kModeAlarmRules ? mode3_alarm
                                                                      : TextMap{};
            EXPECT_EQ(r.alarm, expected) << file << " mode " << mode;
        }
    }
}

TEST_F(RuleFile, YamlConsoleLinesInModeOne)
{
    dir.write("ini/12.yaml", kYamlRules);
    read_rules(1);
    auto lines = host.console();
    // The alarm lines come before the "AI 12" header and the AI listing, each in file order.
    lines.erase(lines.begin(), lines.begin() + 1);  // the one candidate line
    const std::vector<std::string> expected = {
        "parse ini/yaml filename:./ini/12.yaml",
        "before load",
        "after load",
        "before parse alarm",
        "parse alarm:系统总告警状态 >> sys001",  // file order
        "parse alarm:A01电压_1 >> alarm7",
        "after parse alarm",
        "AI 12",
        "first:A路进线-电压 second:abcdefghij name:A路电压",
        "first:B路进线-电压 second:nocomma name:nocomma",
        "first:环境温度 second:id9999999 name:温度,摄氏",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(RuleFile, EmptyYamlValuesReadAsNull)
{
    dir.write("ini/12.yaml", "AI:\n  A路进线-电压:\nALARM:\n  k:\n");
    Read r = read_rules(1);
    // An empty YAML value reads as the text "null", in both parts of an AI pair.
    EXPECT_EQ(r.ai.at("A路进线-电压"), std::make_pair(std::string("null"), std::string("null")));
    EXPECT_EQ(r.alarm.at("k"), "null");
}

TEST_F(RuleFile, EmptyFiles)
{
    for (int mode : {0, 1, 2, 3, 5}) {
        {
            TempWorkdir own;
            own.write("ini/12.yaml", "");
            Read r;
            EXPECT_NO_THROW(r = read_rules(mode)) << mode;
            EXPECT_TRUE(r.ai.empty() && r.alarm.empty());
        }
        {
            TempWorkdir own;
            own.write("ini/12.ini", "");
            // An empty INI file has no sections, so the two modes that look one up throw
            // ptree_bad_path. The other modes read nothing and pass.
            if (mode == xk83t::kModeAnalogRules || mode == xk83t::kModeAlarmRules)
                EXPECT_THROW(read_rules(mode), boost::property_tree::ptree_bad_path) << mode;
            else
                EXPECT_NO_THROW(read_rules(mode)) << mode;
        }
    }
}

TEST_F(RuleFile, MissingOrScalarYamlSectionsGiveNoEntries)
{
    // Mode 1 finds nothing in a missing section, in scalar sections ("AI: 5"), or in sections left
    // null, and raises no error.
    for (const char* text : {"OTHER: 1\n", "AI: 5\nALARM: text\n", "AI:\nALARM:\n"}) {
        TempWorkdir own;
        own.write("ini/12.yaml", text);
        Read r;
        EXPECT_NO_THROW(r = read_rules(1)) << text;
        EXPECT_TRUE(r.ai.empty() && r.alarm.empty()) << text;
    }
}

TEST_F(RuleFile, DuplicateKeys)
{
    dir.write("ini/12.yaml", "ALARM:\n  k: first\n  k: second\n");
    // YAML keeps the later of two equal keys.
    EXPECT_EQ(read_rules(3).alarm.at("k"), "second");
    TempWorkdir own;
    own.write("ini/12.ini", "[ALARM]\nk=first\nk=second\n");
    // The INI parser rejects a duplicate key outright.
    EXPECT_THROW(read_rules(3), boost::property_tree::ini_parser_error);
}

TEST_F(RuleFile, IniModeOneWithoutAlarmKeepsTheAiRulesItRead)
{
    dir.write("ini/12.ini", "[AI]\nA路进线-电压=abcdefghij,电压\n");
    AiRuleMap ai;
    TextMap alarm;
    // The maps are the test's own so they survive the throw. AI is read before the missing ALARM
    // section fails.
    EXPECT_THROW(xk83t::read_rule_file(kQuery, 1, ai, alarm), boost::property_tree::ptree_bad_path);
    EXPECT_EQ(ai.size(), 1u);
}

TEST_F(RuleFile, YamlErrorsInSectionsTheModeReads)
{
    struct Case {
        const char* text;
        int mode;
        bool throws;
    };
    const Case cases[] = {
        {"AI:\n  - a\n", 1, true},       // a section given as a sequence
        {"AI:\n  - a\n", 3, false},      // ... that the mode does not read
        {"AI:\n  k: {x: 1}\n", 1, true}, // a value that is a mapping
        {"ALARM:\n  k: [1, 2]\n", 3, true},
        {"ALARM:\n  k: [1, 2]\n", 2, false},
        {"scalar\n", 0, true},           // ALARM is looked up in every mode
    };
    for (const Case& c : cases) {
        TempWorkdir own;
        own.write("ini/12.yaml", c.text);
        if (c.throws)
            EXPECT_THROW(read_rules(c.mode), YAML::Exception) << c.text << " mode " << c.mode;
        else
            EXPECT_NO_THROW(read_rules(c.mode)) << c.text << " mode " << c.mode;
    }
}

}  // namespace
