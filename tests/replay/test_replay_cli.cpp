// The tool as an integrator runs it: trace on standard output, the plug-in's
// console lines inside it, errors on standard error, and the exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// Outcome of one tool run: the exit code, or -1 when the shell did not exit normally, and the full
// text the tool wrote to each stream.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets its own fresh temporary directory. Scenario files, the redirected streams and any
// --workdir the test names all live in it, and the whole tree is removed after the test.
class ReplayTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing six X characters in place, so the pattern must end with
        // them and be passed as a writable buffer. On failure it returns null, and the assertion
        // ends the test before dir_ is used.
        std::string pattern = (fs::temp_directory_path() / "xk83t-replay-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates missing parent folders first, so names such as "work/ini/5.ini" work. It writes the
    // text byte for byte and returns the full path for use in arguments and expected messages.
    std::string write(const std::string& name, const std::string& text) const
    {
        const fs::path file = dir_ / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

    // Reads the whole file in binary mode; a file that cannot be opened yields an empty string
    // rather than an error.
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs the tool with the arguments (already quoted as needed) and the
    // given standard input.
    ToolRun run(const std::string& arguments, const std::string& input = "") const
    {
        // Standard input always comes from a file, even an empty one, so the tool never waits on
        // the terminal. Each call overwrites the previous run's stdin.txt, stdout.txt and
        // stderr.txt.
        const std::string in = write("stdin.txt", input);
        const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
        // Only the tool path and the three redirection files are quoted here. The caller's
        // arguments reach the shell as given, which is why the tests wrap paths in single quotes
        // themselves.
        const std::string command = std::string("'") + XK83T_REPLAY_TOOL + "' " + arguments + " <'" + in + "' >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        ToolRun r;
        // std::system returns a wait status: a tool that exits with 2 gives WEXITSTATUS 2, while
        // one ended by a signal is reported as -1.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // Both streams are read only after the process has ended, so they hold its complete
        // output.
        r.out = read(out);
        r.err = read(err);
        return r;
    }

    fs::path dir_;
};

TEST_F(ReplayTool, WritesTheTraceWithTheConsoleLinesToStandardOutput)
{
    // The scenario creates a device with data id 3, writes an empty ini/3.yaml and applies empty
    // settings. The exact comparison pins the order: the create result, then each plug-in console
    // line as an "out" event, the modbus_init_setting event, and last the settings result.
    const ToolRun r = run("replay -",
                      "{\"do\":\"create\",\"data_id\":3}\n"
                      "{\"do\":\"file\",\"path\":\"ini/3.yaml\",\"text\":\"\"}\n"
                      "{\"do\":\"settings\",\"json\":{}}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\"ev\":\"result\",\"do\":\"create\",\"value\":\"xk83t\"}\n"
              "{\"ev\":\"out\",\"text\":\"test ini/yaml:./ini/3.yaml\"}\n"
              "{\"ev\":\"out\",\"text\":\"parse ini/yaml filename:./ini/3.yaml\"}\n"
              "{\"ev\":\"out\",\"text\":\"before load\"}\n"
              "{\"ev\":\"out\",\"text\":\"after load\"}\n"
              "{\"ev\":\"out\",\"text\":\"before parse alarm\"}\n"
              "{\"ev\":\"out\",\"text\":\"after parse alarm\"}\n"
              "{\"ev\":\"out\",\"text\":\"AI 3\"}\n"
              "{\"ev\":\"modbus_init_setting\"}\n"
              "{\"ev\":\"result\",\"do\":\"settings\",\"value\":1}\n");
}

// A name from a rule file may carry a line break; the trace shows the line
// as a terminal would, one event per line.
TEST_F(ReplayTool, TracesAConsoleLineWithALineBreakAsTwoLines)
{
    // After JSON decoding, the rule file reads ALARM: followed by a quoted YAML key "a\nb", whose
    // escape becomes a real line break in the alarm name. The console line printed for it is
    // therefore split into two consecutive out events.
    const ToolRun r = run("replay -",
                          "{\"do\":\"create\",\"data_id\":7}\n"
                          "{\"do\":\"file\",\"path\":\"ini/7.yaml\",\"text\":\"ALARM:\\n  \\\"a\\\\nb\\\": 0417001001\\n\"}\n"
                          "{\"do\":\"settings\",\"json\":{\"appSetting\":{\"b_mode\":1}}}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Searched for rather than compared whole, since other console lines surround the two expected
    // ones.
    EXPECT_NE(r.out.find("{\"ev\":\"out\",\"text\":\"parse alarm:a\"}\n{\"ev\":\"out\",\"text\":\"b >> 0417001001\"}\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ReplayTool, RefusesAnInvalidScenarioBeforeRunningAnything)
{
    // The second line is blank and the bad step is on the third, so the reported line number
    // counts blank lines. The empty standard output shows that even the valid create on the first
    // line never ran.
    const std::string scenario = write("bad.jsonl", "{\"do\":\"create\",\"data_id\":3}\n\n{\"do\":\"pol\"}\n");
    const ToolRun r = run("replay '" + scenario + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(scenario + ":3: unknown step \"pol\""), std::string::npos) << r.err;
}

TEST_F(ReplayTool, StopsAtAStepItCannotCarryOut)
{
    // Here validation passes, the create runs and its result is printed, and then the cycle on the
    // second line fails. The refresh after it never runs, and "-" is named "<stdin>" in the error.
    const ToolRun r = run("replay -", "{\"do\":\"create\",\"data_id\":3}\n{\"do\":\"cycle\"}\n{\"do\":\"refresh\"}\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "{\"ev\":\"result\",\"do\":\"create\",\"value\":\"xk83t\"}\n");
    EXPECT_EQ(r.err, "<stdin>:2: no read is outstanding: \"cycle\" must follow a \"refresh\"\n");
}

TEST_F(ReplayTool, WorksInTheNamedDirectoryAndLeavesItsFiles)
{
    const fs::path work = dir_ / "work";
    // The file step's relative path is written under the --workdir directory, and the test reads
    // it back after the tool has exited.
    const ToolRun r = run("replay --workdir '" + work.string() + "' -",
                      "{\"do\":\"file\",\"path\":\"ini/unicom/xk83t.ini\",\"text\":\"[AI]\\n\"}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(work / "ini/unicom/xk83t.ini"), "[AI]\n");
}

TEST_F(ReplayTool, ExplainsItsUsage)
{
    // Each list is a usage error: nothing at all, replay without a scenario, replay with two,
    // check-rules without --data-id, and an unknown subcommand. All exit with 2 and print usage on
    // standard error.
    for (const char* arguments : {"", "replay", "replay a b", "check-rules --settings x.json", "frobnicate"}) {
        const ToolRun r = run(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << arguments;
    }
}

TEST_F(ReplayTool, CheckRulesReportsAFailedSettingsReader)
{
    const std::string settings = write("dev.json", R"({"appSetting":{"b_mode":1}})");
    // An empty INI rule file for data id 5 in mode 1: the reader fails on the missing AI section,
    // and the error names the rule file it read. Nothing reaches standard output.
    write("work/ini/5.ini", "");
    const ToolRun r = run("check-rules --data-id 5 --settings '" + settings + "' --workdir '" + (dir_ / "work").string() + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "check-rules: the settings reader failed (rule file " + (dir_ / "work/ini/5.ini").string() +
                         "): No such node (AI)\n");
}

TEST_F(ReplayTool, CheckRulesNeedsReadableJsonSettings)
{
    const std::string broken = write("broken.json", "{\"appSetting\":");
    // A truncated document fails to parse. The second run points at a file that does not exist, so
    // it fails before any parsing.
    ToolRun r = run("check-rules --data-id 5 --settings '" + broken + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(broken + " is not JSON"), std::string::npos) << r.err;

    r = run("check-rules --data-id 5 --settings '" + (dir_ / "missing.json").string() + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

TEST_F(ReplayTool, CheckRulesFindsAMisspeltSignalName)
{
    const std::string settings = write("dev12.json", R"({"appSetting":{"b_mode":1}})");
    // In mode 1 the first AI key and the ALARM key are known names. The second AI key lacks the
    // hyphen and gets a suggestion, and the third has the five-character id "04181". Both findings
    // go to standard output with exit status 1.
    write("work/ini/12.yaml",
          "AI:\n"
          "  A路进线-电压: 0418101001,A路进线电压\n"
          "  A路进线电压: 0418101002,A路进线电压\n"
          "  B01电压: 04181,B01电压\n"
          "ALARM:\n"
          "  系统总告警状态: 0417001001\n");
    const std::string work = (dir_ / "work").string();
    const ToolRun r = run("check-rules --data-id 12 --settings '" + settings + "' --workdir '" + work + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, work + "/ini/12.yaml: AI/A路进线电压: unknown data name \"A路进线电压\" (did you mean "
                            "\"A路进线-电压\"?)\n" +
                         work + "/ini/12.yaml: AI/B01电压: signal id \"04181\" is shorter than nine characters\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ReplayTool, CheckRulesPassesCleanSettings)
{
    // Mode 5 takes its limits from the settings, so no ini folder exists in the work directory and
    // the summary says rule file none. Each recovery lies on the right side of its threshold (38
    // below 40, 15 above 10), so both rules are clean.
    const std::string settings = write("dev5.json", R"({"appSetting":{"b_mode":5},"thresholdSetting":{
        "t":{"ID":"0406101","SignalName":"环境温度","UpValue":40,"UpReconverValue":38,"UpAlarmLevel":1},
        "h":{"ID":"0406102","SignalName":"环境湿度","LowValue":10,"LowReconverValue":15,"LowAlarmLevel":1}}})");
    const ToolRun r = run("check-rules --data-id 5 --settings '" + settings + "' --workdir '" + dir_.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, settings + ": no findings (alarm mode 5, 2 rules checked, rule file none)\n");
}

TEST_F(ReplayTool, CheckRulesReadsBothRuleFileFormsAlike)
{
    // The same rules in YAML and in INI give the same findings.
    const struct {
        const char* mode;
        const char* yaml;
        const char* ini;
        const char* finding;
    } cases[] = {
        {"3", "ALARM:\n  系统总告警状态_1: K1,upper\n", "[ALARM]\n系统总告警状态_1 = K1,upper\n",
         "ALARM/系统总告警状态_1: data name \"系统总告警状态\" is a text in the display document; \"upper\" "
         "compares it with a number, so the rule always holds"},
        {"1", "AI:\n  A路进线-电压: 0418101001,A路电压\nALARM:\n  系统总告警: 0417001001\n",
         "[AI]\nA路进线-电压 = 0418101001,A路电压\n[ALARM]\n系统总告警 = 0417001001\n",
         "ALARM/系统总告警: unknown data name \"系统总告警\" (did you mean \"系统总告警状态\"?)"},
    };
    // Every case runs twice, once with the YAML text and once with the INI text, and must give the
    // same single finding. In mode 3 the finding shows that the key's trailing "_1" is left out of
    // the data name.
    for (const auto& c : cases)
        for (const bool yaml : {true, false}) {
            // The work folder is cleared before each form, so the file written for the other form
            // cannot be found instead.
            fs::remove_all(dir_ / "work");
            // Mode 3 looks in a subfolder of ini/, mode 1 in ini/ itself.
            const std::string folder = std::string(c.mode) == "3" ? "work/ini/mobile/" : "work/ini/";
            const std::string rule_file = write(folder + "7" + (yaml ? ".yaml" : ".ini"), yaml ? c.yaml : c.ini);
            const std::string settings = write("dev7.json", std::string(R"({"appSetting":{"b_mode":)") + c.mode +
                                                                R"(},"thresholdSetting":{"K1":{"ID":"1"}}})");
            const ToolRun r = run("check-rules --data-id 7 --settings '" + settings + "' --workdir '" +
                                  (dir_ / "work").string() + "'");
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.out, rule_file + ": " + c.finding + "\n");
        }
}

TEST_F(ReplayTool, CheckRulesSaysWhenSettingsAreNoObject)
{
    // All three texts are valid JSON but none is an object. Parsing succeeds and the refusal comes
    // afterwards, with exit status 2 and nothing on standard output.
    for (const char* text : {"[1,2]", "\"b_mode\"", "null"}) {
        const std::string settings = write("dev.json", text);
        const ToolRun r = run("check-rules --data-id 5 --settings '" + settings + "' --workdir '" + dir_.string() + "'");
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "check-rules: " + settings + " is not a JSON object\n") << text;
    }
}

TEST_F(ReplayTool, NamesTheDocumentAReferenceRequestPointsAt)
{
    // Control code 803 with a 16-byte output buffer. The expected out_len is the size of a
    // pointer, built with sizeof(void*) so the test holds on 32- and 64-bit builds, and ref names
    // the document the pointer refers to.
    const ToolRun r = run("replay -",
                          "{\"do\":\"create\",\"data_id\":3}\n"
                          "{\"do\":\"control\",\"code\":803,\"out_cap\":16}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"ev\":\"result\",\"do\":\"control\",\"value\":0,\"out_len\":" +
                         std::to_string(sizeof(void*)) + ",\"ref\":\"json_\"}"),
              std::string::npos)
        << r.out;
}

}  // namespace
