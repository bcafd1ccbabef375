// The history file's one writer: a second process is refused while the
// first holds the file, and readers go on meanwhile. And a file deleted,
// replaced or damaged under a running recorder: noticed at the next cycle,
// said at warning, counted, and never counted as saved.

#include "history_test_support.h"

#include <history/history_recorder.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace xk83t_host;
using namespace xk83t_history_test;

namespace {

constexpr std::time_t kStart = 1709510400;

std::vector<unsigned char> a_record(int seed)
{
    return std::vector<unsigned char>(2585, static_cast<unsigned char>(seed));
}

void one_cycle(HistoryRecorder& recorder, int seed, std::time_t at)
{
    const auto record = a_record(seed);
    recorder.append(1, record.data(), record.size(), at);
    std::vector<AlarmEvent> none;
    recorder.commit_cycle(none, at);
}

// A child process that holds the history as a gateway would, until told
// to go. The child leaves with _exit: nothing of the test's runner runs
// in it.
class OtherGateway {
public:
    explicit OtherGateway(const std::string& path)
    {
        if (pipe(ready_) != 0 || pipe(go_) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            char byte = 0;
            std::ostringstream log;
            int code = 0;
            try {
                HistoryRecorder recorder(path, {}, log, kStart);
                one_cycle(recorder, 7, kStart);
                (void)!write(ready_[1], "r", 1);
                (void)!read(go_[0], &byte, 1);
            } catch (...) {
                code = 1;
            }
            _exit(code);
        }
        char byte = 0;
        if (read(ready_[0], &byte, 1) != 1)
            throw std::runtime_error("the other gateway did not start");
    }
    ~OtherGateway() { stop(); }
    pid_t pid() const { return pid_; }
    void stop()
    {
        if (pid_ <= 0)
            return;
        (void)!write(go_[1], "g", 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1]})
            close(fd);
    }

private:
    pid_t pid_ = -1;
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
};

TEST(HistoryWriter, SecondGatewayIsRefusedNamingTheHolderReadersGoOn)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    OtherGateway first(path);
    std::ostringstream log;
    try {
        HistoryRecorder second(path, {}, log, kStart + 1);
        FAIL() << "a second gateway opened a history another process writes";
    } catch (const HistoryInUse& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("process " + std::to_string(first.pid()) + " holds " + path + ".lock"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("in use by another gateway"), std::string::npos) << message;
    }
    // Readers take no lock: what the first gateway wrote reads back.
    HistoryFile reader(path);
    ASSERT_TRUE(reader.records.latest(1).has_value());
    EXPECT_EQ(reader.records.latest(1)->record, a_record(7));

    // Once the first is gone, whichever comes next writes.
    first.stop();
    HistoryRecorder next(path, {}, log, kStart + 2);
    ASSERT_NE(next.file(), nullptr) << log.str();
    one_cycle(next, 8, kStart + 2);
    EXPECT_EQ(next.records_written(1), 1u) << log.str();
}

TEST(HistoryWriter, RecordersOfOneProcessShareTheFile)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream log;
    auto before = std::make_unique<HistoryRecorder>(path, RetentionSettings{}, log, kStart);
    // A restart within one process (the tests do it) builds the new one
    // before the old one goes.
    HistoryRecorder after(path, {}, log, kStart + 1);
    before.reset();
    one_cycle(after, 3, kStart + 1);
    EXPECT_EQ(after.records_written(1), 1u) << log.str();
}

struct LostFile {
    const char* name;
    void (*lose)(const std::string& path);
    const char* says;
};

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const LostFile kLostFiles[] = {
    {"Deleted", [](const std::string& path) { std::remove(path.c_str()); }, "was deleted while the host ran"},
    {"Replaced",
     [](const std::string& path) {
         write_text(path + ".new", "");
         std::rename((path + ".new").c_str(), path.c_str());
     },
     "was replaced by another file"},
    {"Emptied", [](const std::string& path) { truncate(path.c_str(), 0); }, "was emptied"},
    {"Overwritten",
     [](const std::string& path) {
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file << std::string(4096, 'x');
     },
     "was overwritten while the host ran: no longer an SQLite file"},
};

void PrintTo(const LostFile& c, std::ostream* out)
{
    *out << c.name;
}

class HistoryLostFile : public ::testing::TestWithParam<LostFile> {};

TEST_P(HistoryLostFile, IsNoticedSaidAndNeverCountedAsSaved)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream notes, warnings;
    HistoryRecorder recorder(path, {}, notes, kStart, &warnings);
    one_cycle(recorder, 1, kStart);
    ASSERT_EQ(recorder.records_written(1), 1u) << warnings.str();

    GetParam().lose(path);
    one_cycle(recorder, 2, kStart + 1);
    EXPECT_EQ(recorder.records_written(1), 1u) << "a cycle written into a lost file was counted as saved";
    EXPECT_EQ(recorder.failures(), 1u);
    EXPECT_EQ(recorder.unsaved_cycles(), 1u);
    EXPECT_EQ(recorder.file(), nullptr) << "the lost file was not put aside";
    EXPECT_NE(warnings.str().find("history " + path + ": " + GetParam().says), std::string::npos) << warnings.str();
    EXPECT_NE(recorder.last_failure().find(GetParam().says), std::string::npos) << recorder.last_failure();
    EXPECT_EQ(notes.str().find(GetParam().says), std::string::npos) << "said as a note, not a warning";

    // Put aside until the next try: the cycles meanwhile are not saved.
    one_cycle(recorder, 3, kStart + 2);
    EXPECT_EQ(recorder.records_written(1), 1u);
    EXPECT_EQ(recorder.unsaved_cycles(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Files, HistoryLostFile, ::testing::ValuesIn(kLostFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A deleted file is made again at the next try, and history resumes there.
TEST(HistoryLostFile, DeletedFileIsMadeAgainAtTheNextTry)
{
    TempFolder folder;
    const std::string path = folder.file("h.db");
    std::ostringstream notes, warnings;
    HistoryRecorder recorder(path, {}, notes, kStart, &warnings);
    one_cycle(recorder, 1, kStart);
    std::remove(path.c_str());
    one_cycle(recorder, 2, kStart + 1);
    one_cycle(recorder, 3, kStart + 1 + kHistoryRetryEvery);
    EXPECT_EQ(recorder.records_written(1), 2u) << warnings.str();
    EXPECT_NE(notes.str().find("is written again"), std::string::npos) << notes.str();
    HistoryFile reader(path);
    ASSERT_TRUE(reader.records.latest(1).has_value());
    EXPECT_EQ(reader.records.latest(1)->record, a_record(3));
    EXPECT_EQ(reader.records.rows(1).size(), 1u) << "only what came after the loss is in the new file";
}

}  // namespace
