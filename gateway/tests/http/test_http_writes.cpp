// Register writes through the API, POST /api/devices/{id}/write, against
// simulators the host polls: each outcome answered and in the audit log,
// bad input refused with nothing sent, and a write that comes in the middle
// of a device's cycle on a slow serial line: the cycle is abandoned, the
// next starts from its first block, and every record saved is one cycle the
// simulator served whole.

#include "../e2e/e2e_support.h"
#include "http_client.h"

#include <acquisition/record.h>
#include <acquisition/register_plan.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

using namespace xk83t_e2e;
using namespace xk83t_http_test;
using namespace std::chrono_literals;

namespace {

// The host reads this token from the file WritingHost writes, and requests carry it through
// kAuthorization; one bad-input case sends it with only the case of its last letter changed and
// must be refused.
constexpr const char* kToken = "s3cret-token";
const std::string kAuthorization = std::string("Authorization: Bearer ") + kToken;

// The host polling one device per simulator (data ids 1, 2, ...), each
// allowed to have its temperature register written (0 to 600) and the first
// three feeder switches (0 or 1), with its web server and a token.
class WritingHost {
public:
    // The ScratchDir and every Simulator must outlive this object, because it keeps a reference
    // and raw pointers to them. Each test declares them first so they are destroyed after it. The
    // constructor returns only once the web server has printed its address, and throws after 10 s
    // otherwise.
    WritingHost(const ScratchDir& dir, const std::vector<const Simulator*>& sims, bool rtu,
                std::vector<std::string> extra = {}, bool token = true)
        : dir_(dir), sims_(sims), rtu_(rtu)
    {
        // Every device gets the same list: register 4197 with any value from 0 to 600, and the
        // span 4101 to 4103 with 0 or 1. That is why three values written at 4101 are confirmed in
        // the first test.
        configure(R"([{"register": 4197, "min": 0, "max": 600}, {"registers": [4101, 4103], "values": [0, 1]}])");
        // Written before the host starts, so the file named by --http-token-file already holds the
        // token when the host reads it.
        std::ofstream(dir.file("token")) << kToken << "\n";
        std::vector<std::string> args{"poll", "--config", dir.file("host.json"), "--http", "127.0.0.1:0", "--log",
                                      "--offline-retry-max-s", "1"};
        // A caller's own --timeout-ms replaces the 300 ms default instead of following it. The
        // slow-write test passes 8000 so that a reply 6 s late still counts.
        if (std::find(extra.begin(), extra.end(), "--timeout-ms") == extra.end())
            args.insert(args.end(), {"--timeout-ms", "300"});
        if (token)
            args.insert(args.end(), {"--http-token-file", dir.file("token")});
        // Extra arguments come last, after the defaults and the token file.
        args.insert(args.end(), extra.begin(), extra.end());
        // Standard output and standard error go to separate files; log() rereads both each time it
        // is called.
        host_ = std::make_unique<ChildProcess>(host_command(args), dir.file("host.out"), dir.file("host.err"));
        const std::string marker = "web page: http://127.0.0.1:";
        if (!wait_until([&] { return log().find(marker) != std::string::npos; }, 10s))
            throw std::runtime_error("the host's web server did not start:\n" + log());
        port_ = std::stoi(log().substr(log().find(marker) + std::strlen("web page: http://127.0.0.1:")));
    }
    ~WritingHost() { host_->stop(10s); }

    // Writes the configuration with this writable list for every device.
    void configure(const std::string& writable) const
    {
        // Data ids count from 1 in the order of sims_, so with three simulators the devices are 1,
        // 2 and 3, and device 3 is the third simulator.
        std::string devices;
        for (std::size_t i = 0; i < sims_.size(); ++i)
            devices += std::string(i ? "," : "") + R"({"data_id": )" + std::to_string(i + 1) + ", " +
                       (rtu_ ? R"("rtu": ")" : R"("tcp": ")") + sims_[i]->endpoint() + R"(", "writable": )" +
                       writable + "}";
        // The whole file is rewritten on each call. The reload test calls this again, then sends
        // SIGHUP so the host reads the new list.
        std::ofstream(dir_.file("host.json")) << R"({"history": "history.db", "devices": [)" << devices << "]}";
    }
    void send(int signal) const { host_->send(signal); }

    int port() const { return port_; }
    std::string log() const { return read_file(dir_.file("host.err")) + read_file(dir_.file("host.out")); }
    // Counts every "device N  41 blocks read" line in the log so far, so the argument is a total
    // and not a number of new cycles. Callers that want one more cycle pass the current count plus
    // one. Gives up after 30 s.
    bool wait_for_cycles(unsigned device, int cycles) const
    {
        const std::string done = "device " + std::to_string(device) + "  41 blocks read";
        return wait_until([&] { return count_of(log(), done) >= cycles; }, 30s);
    }
    // The default header carries the token; passing an empty list sends no Authorization header at
    // all.
    HttpResult write(unsigned device, const std::string& body,
                     const std::vector<std::string>& headers = {kAuthorization}) const
    {
        return http_request(port_, "POST", "/api/devices/" + std::to_string(device) + "/write", body, headers);
    }
    std::string audit() const
    {
        // Runs the history program's audit command on the host's history file, allows it 10 s to
        // finish, and returns its standard output.
        return run_program(history_command({"audit", "--history", dir_.file("history.db")}), 10s, dir_, "audit")
            .out;
    }

private:
    const ScratchDir& dir_;
    std::vector<const Simulator*> sims_;
    bool rtu_;
    std::unique_ptr<ChildProcess> host_;
    int port_ = 0;
};

TEST(HttpWrites, EachOutcomeIsAnsweredAndKeptInTheAuditLog)
{
    ScratchDir dir;
    Simulator good(dir, "good", {"--tcp", "127.0.0.1:0", "--frozen"});
    // The case that expects "mismatch" is sent to this simulator, the second device.
    Simulator misheard(dir, "misheard", {"--tcp", "127.0.0.1:0", "--write-echo-wrong"});
    // Answers its first cycle, then nothing.
    Simulator stalled(dir, "stalled", {"--tcp", "127.0.0.1:0", "--stall-after", "41"});
    // false makes every device a TCP device.
    WritingHost host(dir, {&good, &misheard, &stalled}, false);
    // Waiting for device 3's first cycle means the stalled simulator has already given its 41
    // answers, so the write sent to it can only fail.
    ASSERT_TRUE(host.wait_for_cycles(3, 1)) << host.log();

    // Refusals answer 403 with outcome "refused". Confirmed, mismatched and failed writes all
    // answer 200 and differ only in their outcome.
    const struct {
        unsigned device;
        const char* body;
        int status;
        const char* outcome;
    } cases[] = {
        {1, R"({"register": 4197, "values": [412], "by": "ana", "note": "cooling test"})", 200, "confirmed"},
        {1, R"({"register": 4101, "values": [1, 0, 1], "by": "ana"})", 200, "confirmed"},
        {2, R"({"register": 4197, "values": [412], "by": "ana"})", 200, "mismatch"},
        {3, R"({"register": 4197, "values": [412], "by": "ana"})", 200, "failed"},
        {1, R"({"register": 4, "values": [1], "by": "ana"})", 403, "refused"},
        {1, R"({"register": 4197, "values": [601], "by": "ana"})", 403, "refused"},
    };
    for (const auto& c : cases) {
        const HttpResult r = host.write(c.device, c.body);
        EXPECT_EQ(r.status, c.status) << c.body << "\n" << r.body;
        const Json::Value answer = parse_json(r.body);
        EXPECT_EQ(answer["outcome"].asString(), c.outcome) << c.body << "\n" << r.body;
        EXPECT_EQ(answer["device"].asUInt(), c.device) << r.body;
        // Every answer carries a request id, refusals included.
        EXPECT_FALSE(answer["request_id"].asString().empty()) << r.body;
    }
    // Device 1 got four writes, and only its two confirmed ones may have reached its simulator.
    EXPECT_EQ(writes_received(good), 2) << "a refused write reached the line";

    // The page reads a device's writes from the audit log, newest first,
    // without the token.
    const HttpResult listed = http_get(host.port(), "/api/devices/1/writes");
    // No token is sent, because listing writes does not need one.
    ASSERT_EQ(listed.status, 200) << listed.body;
    const Json::Value writes = parse_json(listed.body)["writes"];
    // Device 1 has four writes: two confirmed and two refused. Newest first puts the 601 refusal
    // at index 0 and the first write, the one with the note, at index 3.
    ASSERT_EQ(writes.size(), 4u) << listed.body;
    EXPECT_EQ(writes[0]["outcome"].asString(), "refused") << listed.body;
    EXPECT_EQ(writes[0]["values"][0].asInt(), 601) << listed.body;
    EXPECT_EQ(writes[3]["outcome"].asString(), "confirmed") << listed.body;
    EXPECT_EQ(writes[3]["note"].asString(), "cooling test") << listed.body;
    // The stored by member is the given name after an "HTTP API" label.
    EXPECT_EQ(writes[3]["by"].asString(), "HTTP API, ana") << listed.body;

    // The next cycle reads what was written: 41.2 degrees.
    const int before = count_of(host.log(), "device 1  41 blocks read");
    ASSERT_TRUE(host.wait_for_cycles(1, before + 1)) << host.log();
    // The written 412 should read back as 41.2 in the document member checked below.
    const Json::Value document = parse_json(http_get(host.port(), "/api/devices/1/document").body);
    EXPECT_NEAR(document["环境温度"].asDouble(), 41.2, 0.001) << document.toStyledString();

    const std::string audit = host.audit();
    // Six lines, one for each case, the refusals included.
    EXPECT_EQ(count_of(audit, "\n"), 6) << audit;
    // The last line is matched on its reason alone; the allowed range sits inside the refusal's
    // parentheses.
    for (const char* line : {"device 1  register 4197  values 412  by HTTP API, ana  confirmed  note: cooling test",
                             "device 1  register 4101  values 1,0,1  by HTTP API, ana  confirmed",
                             "device 2  register 4197  values 412  by HTTP API, ana  mismatch",
                             "device 3  register 4197  values 412  by HTTP API, ana  failed",
                             "device 1  register 4  values 1  by HTTP API, ana  refused (register 4 is not writable)",
                             "refused (value 601 is not allowed for register 4197 (allowed: from 0 to 600))"})
        EXPECT_NE(audit.find(line), std::string::npos) << line << "\nin\n" << audit;
}

TEST(HttpWrites, BadInputIsRefusedAndNothingIsSent)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    WritingHost host(dir, {&sim}, false);
    ASSERT_TRUE(host.wait_for_cycles(1, 1)) << host.log();
    const std::string good = R"({"register": 4197, "values": [412], "by": "ana"})";
    // Each case gives the expected status and a fragment of the answer body. An unknown device
    // gets 404, a write the list forbids gets 403, a body that is not a valid request gets 400,
    // and a missing or wrong token gets 401.
    const struct {
        const char* what;
        unsigned device;
        std::string body;
        std::vector<std::string> headers;
        int status;
        const char* says;
    } cases[] = {
        {"unknown device", 9, good, {kAuthorization}, 404, "no device 9"},
        {"register not allowed", 1, R"({"register": 18, "values": [1], "by": "ana"})", {kAuthorization}, 403,
         "register 18 is not writable"},
        {"value out of its range", 1, R"({"register": 4101, "values": [2], "by": "ana"})", {kAuthorization}, 403,
         "value 2 is not allowed for register 4101 (allowed: 0, 1)"},
        {"malformed JSON", 1, R"({"register": 4197, "values": [412)", {kAuthorization}, 400, "the body is not JSON"},
        {"not an object", 1, "[4197]", {kAuthorization}, 400, "must be a JSON object"},
        {"no values", 1, R"({"register": 4197, "values": [], "by": "ana"})", {kAuthorization}, 400, "values: must be"},
        {"a value that is not 16 bits", 1, R"({"register": 4197, "values": [65536], "by": "ana"})", {kAuthorization},
         400, "values: each must be a whole number from 0 to 65535"},
        {"a register that is not one", 1, R"({"register": "4197", "values": [1], "by": "ana"})", {kAuthorization},
         400, "register: must be a whole number"},
        {"nobody", 1, R"({"register": 4197, "values": [1]})", {kAuthorization}, 400, "by: required"},
        {"an unknown member", 1, R"({"register": 4197, "values": [1], "by": "ana", "vaules": [1]})",
         {kAuthorization}, 400, R"(unknown member \"vaules\")"},
        {"missing token", 1, good, {}, 401, "needs the token"},
        {"wrong token", 1, good, {"Authorization: Bearer s3cret-tokeN"}, 401, "needs the token"},
    };
    for (const auto& c : cases) {
        const HttpResult r = host.write(c.device, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.body;
        // Only a fragment of the reason is checked, so the wording around it can change without
        // failing the case.
        EXPECT_NE(r.body.find(c.says), std::string::npos) << c.what << "\n" << r.body;
    }
    // None of the twelve cases may reach the simulator, whatever stage refused it.
    EXPECT_EQ(writes_received(sim), 0) << "a refused write reached the line";
}

// xk83t-host write without --rtu or --tcp goes through the running
// gateway's API, and says what came of it as it does on its own.
TEST(HttpWrites, TheWriteCommandGoesThroughARunningGateway)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    WritingHost host(dir, {&sim}, false);
    ASSERT_TRUE(host.wait_for_cycles(1, 1)) << host.log();
    // Holds a token the host does not accept, for the 401 case.
    std::ofstream(dir.file("wrong-token")) << "not-the-token\n";
    // Exit status is 0 for a confirmed write, 5 when the gateway refuses the write or has no such
    // device, and 1 when it rejects the token.
    const struct {
        std::vector<std::string> args;
        const char* token_file;
        int status;
        const char* says;
    } cases[] = {
        {{"--device", "1", "--register", "4197", "--value", "412", "--by", "ana"}, "token", 0,
         "device 1: write 4197=412: confirmed"},
        {{"--device", "1", "--register", "4", "--value", "1"}, "token", 5,
         "device 1: write 4=1: refused (register 4 is not writable)"},
        {{"--device", "9", "--register", "4197", "--value", "1"}, "token", 5, "the gateway answered 404: no device 9"},
        {{"--device", "1", "--register", "4197", "--value", "412"}, "wrong-token", 1, "the gateway answered 401"},
    };
    for (const auto& c : cases) {
        // With --http and no --rtu or --tcp, the write command sends its request to the running
        // gateway.
        std::vector<std::string> args{"write", "--http", "127.0.0.1:" + std::to_string(host.port()),
                                      "--http-token-file", dir.file(c.token_file)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = run_program(host_command(args), 30s, dir, "write");
        EXPECT_EQ(run.code, c.status) << c.says << "\n" << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    }
    // Of the four commands, only the confirmed one reaches the simulator.
    EXPECT_EQ(writes_received(sim), 1) << "only the allowed write reaches the line";
    // A write made through the command is recorded with "local command" between the API label and
    // the by name.
    EXPECT_NE(host.audit().find("by HTTP API, local command, ana  confirmed"), std::string::npos) << host.audit();
}

// A reload that takes a register out of a running device's list refuses
// the next write to it at once.
TEST(HttpWrites, AReloadChangesWhatIsWritable)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    WritingHost host(dir, {&sim}, false);
    ASSERT_TRUE(host.wait_for_cycles(1, 1)) << host.log();
    const std::string temperature = R"({"register": 4197, "values": [412], "by": "ana"})";
    // Confirms that 4197 is writable before the reload.
    EXPECT_EQ(host.write(1, temperature).status, 200);
    // The new list keeps only the switches.
    host.configure(R"([{"registers": [4101, 4103], "values": [0, 1]}])");
    host.send(SIGHUP);
    // The second write is sent only after the host reports the reload; otherwise the old list
    // could still judge it.
    ASSERT_TRUE(wait_until([&] { return host.log().find("configuration reloaded") != std::string::npos; }, 10s)) << host.log();
    const HttpResult after = host.write(1, temperature);
    EXPECT_EQ(after.status, 403) << after.body;
    EXPECT_NE(after.body.find("register 4197 is not writable"), std::string::npos) << after.body;
    // The count stays at the one write made before the reload.
    EXPECT_EQ(writes_received(sim), 1) << "a write the reloaded list refuses reached the line";
}

// A write whose outcome takes longer than the answer waits is answered 202
// with its request id, and GET /api/writes/{id} gives the outcome later.
TEST(HttpWrites, ASlowWriteIsAnsweredWithItsRequestIdToAskAgain)
{
    ScratchDir dir;
    // Every reply 6 s late: longer than the API's 5 s.
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--delay-ms", "6000"});
    // A timeout of 8000 ms lets the host wait out the 6 s reply instead of giving up at the 300 ms
    // default.
    WritingHost host(dir, {&sim}, false, {"--timeout-ms", "8000"});
    const HttpResult first = host.write(1, R"({"register": 4197, "values": [412], "by": "ana"})");
    // A 202 answer carries outcome "pending" and the id to ask with.
    ASSERT_EQ(first.status, 202) << "the answer did not come with its request id after the API's wait: " << first.body;
    const Json::Value pending = parse_json(first.body);
    EXPECT_EQ(pending["outcome"].asString(), "pending") << first.body;
    const std::string target = "/api/writes/" + pending["request_id"].asString();
    EXPECT_EQ(http_request(host.port(), "GET", target).status, 401) << "the outcome needs the token too";
    // Asked as a client would, not as often as wait_until asks: the server
    // bounds requests per client.
    HttpResult later = http_request(host.port(), "GET", target, {}, {kAuthorization});
    // Asks at most 150 times, 200 ms apart, which is about 30 s, and stops as soon as the answer
    // is no longer 202.
    for (int asked = 0; later.status == 202 && asked < 150; ++asked) {
        std::this_thread::sleep_for(200ms);
        later = http_request(host.port(), "GET", target, {}, {kAuthorization});
    }
    EXPECT_EQ(later.status, 200) << later.body;
    EXPECT_EQ(parse_json(later.body)["outcome"].asString(), "confirmed") << later.body;
    // An id the host never issued gets 404.
    EXPECT_EQ(http_request(host.port(), "GET", "/api/writes/w999", {}, {kAuthorization}).status, 404);
}

// A line that waits for its next cycle carries out a write when it comes,
// not when the wait ends.
TEST(HttpWrites, ALineWaitingForItsNextCycleTakesAWriteAtOnce)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0", "--frozen"});
    // 600000 ms puts ten minutes between cycles, so after its first cycle the line is waiting for
    // the rest of the test.
    WritingHost host(dir, {&sim}, false, {"--interval-ms", "600000"});
    ASSERT_TRUE(host.wait_for_cycles(1, 1)) << host.log();
    const HttpResult r = host.write(1, R"({"register": 4197, "values": [412], "by": "ana"})");
    // 200 with "confirmed" shows the write was carried out while the line waited, not after the
    // pause.
    EXPECT_EQ(r.status, 200) << "the write waited for the line's next cycle: " << r.body;
    EXPECT_EQ(parse_json(r.body)["outcome"].asString(), "confirmed") << r.body;
    EXPECT_EQ(writes_received(sim), 1);
}

TEST(HttpWrites, WithoutATokenFileWritesAreOffLoopbackToo)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--tcp", "127.0.0.1:0"});
    // The final false leaves out --http-token-file.
    WritingHost host(dir, {&sim}, false, {}, false);
    ASSERT_TRUE(host.wait_for_cycles(1, 1)) << host.log();
    // Sent with no Authorization header at all.
    const HttpResult r = host.write(1, R"({"register": 4197, "values": [412], "by": "ana"})", {});
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_NE(r.body.find("register writes need the host's token"), std::string::npos) << r.body;
    EXPECT_EQ(writes_received(sim), 0);
}

// On a serial line at 9600 baud a cycle takes over a second; with no pause
// between cycles a write almost always comes in the middle of one. Every
// record saved must still be one cycle the simulator served whole.
TEST(HttpWrites, AWriteInTheMiddleOfACycleRestartsItAndRecordsStayRight)
{
    ScratchDir dir;
    Simulator sim(dir, "sim", {"--rtu", "--pattern"});
    // Held in a unique_ptr so the host can be stopped before the simulator's log and the history
    // are read. An interval of 0 runs cycles back to back.
    auto host = std::make_unique<WritingHost>(dir, std::vector<const Simulator*>{&sim}, true,
                                              std::vector<std::string>{"--interval-ms", "0"});
    ASSERT_TRUE(host->wait_for_cycles(1, 1)) << host->log();
    const std::string abandoned = "device 1: cycle abandoned at block";
    // Makes up to five writes and stops as soon as the log shows an abandoned cycle. Each write
    // must still be confirmed.
    for (int tries = 0; tries < 5 && host->log().find(abandoned) == std::string::npos; ++tries) {
        const HttpResult r = host->write(1, R"({"register": 4101, "values": [1], "by": "ana"})");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(parse_json(r.body)["outcome"].asString(), "confirmed") << r.body;
    }
    ASSERT_NE(host->log().find(abandoned), std::string::npos)
        << "no cycle gave the line up to a write in 5 tries\n" << host->log();
    EXPECT_NE(host->log().find("for a register write; the next cycle starts from its first block"),
              std::string::npos);
    // Waits for one whole cycle after the last write, so a restarted cycle is in the history.
    const int before = count_of(host->log(), "device 1  41 blocks read");
    ASSERT_TRUE(host->wait_for_cycles(1, before + 1)) << host->log();
    // Stopping the host ends polling, so no request or record is added while they are compared.
    host.reset();

    // After each write the next request is the cycle's first read.
    const std::vector<LoggedRequest> requests = sim.log();
    int writes = 0;
    // The bound stops one short of the end, so a write that is the last request is not checked.
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
        // Modbus function 6 writes a single register; each write here is one value to 4101.
        if (requests[i].function != 6)
            continue;
        ++writes;
        // The request after each write must start at the plan's first block.
        EXPECT_EQ(requests[i + 1].start, xk83t::kRegisterPlan[0].start)
            << "request " << requests[i + 1].n << " after the write " << requests[i].n;
    }
    EXPECT_GE(writes, 1);

    // Every record saved is one cycle served whole, and every such cycle is saved.
    const std::vector<ServedCycle> cycles = served_cycles(requests);
    const auto rows = history_rows(dir.file("history.db"), 1);
    // Equal counts mean no partial cycle was saved and no whole cycle was lost.
    ASSERT_EQ(rows.size(), cycles.size()) << "records saved vs cycles the simulator served whole";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Takes the record's bytes from offset 4 up to where update_time begins, and compares them
        // with the registers served in the matching cycle.
        const std::vector<unsigned char> registers(rows[i].record.begin() + 4,
                                                   rows[i].record.begin() + offsetof(XK83T_Data_t, update_time));
        EXPECT_TRUE(registers == cycles[i].registers)
            << "record " << i + 1 << " differs from the cycle served from request " << cycles[i].first_request;
    }
}

}  // namespace
