/*
 * Test helpers that run the host and the simulator as child processes, with their output captured
 * in files under a scratch directory, and then read those files back. The helpers poll until text
 * appears, parse the simulator's JSON request log, rebuild whole served read cycles from it and
 * check a history database. A ChildProcess gets SIGTERM and then SIGKILL once it outlives its
 * limit, and its destructor does the same.
 */
#include "e2e_support.h"

#include <acquisition/record.h>
#include <acquisition/register_plan.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <modbus/modbus.h>
#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

extern char** environ;

namespace xk83t_e2e {

int free_port()
{
    // Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads back
    // which one it chose.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        close(s);
        throw std::runtime_error("no free port");
    }
    close(s);
    return ntohs(a.sin_port);
}

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the XXXXXX in place, so the array must be writable, and its text then
    // becomes the path.
    char pattern[] = "/tmp/xk83t-e2e-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path)
{
    // A missing file yields an empty string, so wait_until can poll a file before the child has
    // created it.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so a condition that is already true returns at
    // once, even with a zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& out_path,
                           const std::string& err_path, const std::string& workdir)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workdir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    // Standard input is /dev/null, so a child that reads it sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // With posix_spawn rather than posix_spawnp, argv[0] must be a path, since no PATH search is
    // made; the child inherits this process's environment.
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number rather than setting errno, hence strerror(rc).
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    terminate();
}

int ChildProcess::wait(std::chrono::milliseconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Polls with WNOHANG every 10 ms. Past the limit the child is killed and reaped, and the call
    // returns -1.
    while (pid_ > 0) {
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal also gives -1, so -1 does not tell a timeout from a crash.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::terminate()
{
    if (pid_ > 0)
        stop(std::chrono::milliseconds(3000));
}

int ChildProcess::stop(std::chrono::milliseconds limit)
{
    // SIGTERM goes first so the child can shut down; wait() sends SIGKILL only if the child is
    // still alive at the limit.
    if (pid_ > 0)
        kill(pid_, SIGTERM);
    return wait(limit);
}

void ChildProcess::send(int signal)
{
    if (pid_ > 0)
        kill(pid_, signal);
}

void ChildProcess::kill_now()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
}

RunResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit, const ScratchDir& dir,
                      const std::string& name, const std::string& workdir)
{
    const std::string out = dir.file(name + ".out");
    const std::string err = dir.file(name + ".err");
    RunResult result;
    {
        ChildProcess child(argv, out, err, workdir);
        result.code = child.wait(limit);
    }
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

Simulator::Simulator(const ScratchDir& dir, const std::string& name, std::vector<std::string> arguments)
    : log_path_(dir.file(name + ".log"))
{
    std::vector<std::string> argv{XK83T_SIM_EXE, "--log", log_path_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string out = dir.file(name + ".out");
    process_ = std::make_unique<ChildProcess>(argv, out, dir.file(name + ".err"));
    // Waits up to five seconds for the simulator's first output line.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string text = read_file(out);
        const auto end = text.find('\n');
        if (end != std::string::npos) {
            // The endpoint is the last space-separated word before the first newline: for a first
            // line "a b c", it is "c".
            endpoint_ = text.substr(text.rfind(' ', end) + 1, end - text.rfind(' ', end) - 1);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the simulator did not start: " + read_file(dir.file(name + ".err")));
}

Simulator::~Simulator()
{
    stop();
}

int Simulator::port() const
{
    // The port is the digits after the last colon; atoi gives 0 if there are none.
    return std::atoi(endpoint_.substr(endpoint_.rfind(':') + 1).c_str());
}

void Simulator::stop()
{
    if (process_)
        process_->terminate();
}

void Simulator::send(int signal)
{
    if (process_)
        process_->send(signal);
}

std::vector<LoggedRequest> Simulator::log() const
{
    std::vector<LoggedRequest> requests;
    std::istringstream in(read_file(log_path_));
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        std::string errors;
        std::istringstream one(line);
        // Each log line must be one JSON object; a line that fails to parse throws, which fails
        // the test.
        if (!Json::parseFromStream(builder, one, &v, &errors))
            throw std::runtime_error("bad log line: " + line);
        LoggedRequest r;
        r.n = v["n"].asInt64();
        r.function = v["function"].asInt();
        r.start = v["start"].asInt();
        r.count = v["count"].asInt();
        r.at_us = v["at_us"].asInt64();
        r.unit = v["unit"].asInt();
        r.action = v["action"].asString();
        for (const Json::Value& w : v["words"])
            r.words.push_back(static_cast<std::uint16_t>(w.asUInt()));
        requests.push_back(r);
    }
    return requests;
}

std::vector<ServedCycle> served_cycles(const std::vector<LoggedRequest>& log)
{
    std::vector<ServedCycle> cycles;
    // A cycle is a run of consecutive entries that matches the register plan entry by entry:
    // served, function 3, the same start and count, and one word per register.
    const std::size_t reads = xk83t::kRegisterPlan.size();
    for (std::size_t i = 0; i + reads <= log.size();) {
        bool complete = true;
        for (std::size_t k = 0; k < reads && complete; ++k) {
            const LoggedRequest& r = log[i + k];
            complete = r.action == "served" && r.function == 3 && r.start == xk83t::kRegisterPlan[k].start &&
                       r.count == xk83t::kRegisterPlan[k].count &&
                       r.words.size() == static_cast<std::size_t>(r.count);
        }
        if (!complete) {
            // On a mismatch the scan moves on by one entry, so a partial cycle is passed over and
            // the next full run is still found.
            ++i;
            continue;
        }
        ServedCycle cycle{log[i].n, std::vector<unsigned char>(xk83t::kRecordSize, 0)};
        for (std::size_t k = 0; k < reads; ++k) {
            const LoggedRequest& r = log[i + k];
            for (int w = 0; w < r.count; ++w) {
                const std::uint16_t word = r.words[static_cast<std::size_t>(w)];
                // Each word is copied in host byte order to its register's offset in a zeroed
                // record of kRecordSize bytes.
                std::memcpy(cycle.registers.data() + xk83t::record_offset(r.start + w), &word, 2);
            }
        }
        // Only the bytes from offset 4 up to update_time are kept.
        cycle.registers = std::vector<unsigned char>(cycle.registers.begin() + 4,
                                                     cycle.registers.begin() + offsetof(XK83T_Data_t, update_time));
        cycles.push_back(std::move(cycle));
        // After a full cycle the scan jumps past it, so cycles never overlap.
        i += reads;
    }
    return cycles;
}

int writes_received(const Simulator& sim)
{
    int writes = 0;
    for (const LoggedRequest& r : sim.log())
        writes += r.function == MODBUS_FC_WRITE_SINGLE_REGISTER || r.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    return writes;
}

std::vector<xk83t_host::HistoryRow> history_rows(const std::string& path, unsigned data_id)
{
    // An absent file yields no rows without opening a store.
    if (access(path.c_str(), F_OK) != 0)
        return {};
    return xk83t_host::HistoryStore(path).rows(data_id);
}

std::vector<std::string> host_command(std::vector<std::string> arguments)
{
    std::vector<std::string> argv{XK83T_HOST_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back("--plugin");
    argv.push_back(XK83T_PLUGIN_PATH);
    return argv;
}

std::vector<std::string> history_command(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), XK83T_HOST_EXE);
    return arguments;
}

std::string integrity(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::string verdict = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        verdict = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return verdict;
}

Json::Value parse_json(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    // A parse failure is recorded as a non-fatal test failure, and the value is still returned.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << " in " << text;
    return value;
}

int document_lines(const std::string& out)
{
    int n = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        n += line.rfind("{", 0) == 0;
    return n;
}

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search restarts one character after each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace xk83t_e2e
