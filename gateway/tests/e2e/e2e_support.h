#pragma once

// Running the real programs for the end-to-end tests: the simulator as a
// child process, the host to completion, and what each left behind (the
// simulator's request log, the host's history).

#include <history/history_store.h>

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace xk83t_e2e {

// A fresh folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);

// A loopback TCP port nothing listens on now.
int free_port();

// What SQLite's integrity check says of the database file ("ok" when sound).
std::string integrity(const std::string& path);

// Polls the condition every 10 ms until it holds (true) or the time is up
// (false). For waiting on an event another process leaves behind.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

class ChildProcess {
public:
    // Runs in workdir when one is given, else in this process's folder.
    ChildProcess(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path,
                 const std::string& workdir = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit code; -1 after the time, when the child is killed.
    int wait(std::chrono::milliseconds limit);
    void terminate();  // SIGTERM, then wait
    // SIGTERM, then the exit code as wait() gives it.
    int stop(std::chrono::milliseconds limit);
    void kill_now();   // SIGKILL: no chance to tidy up
    void send(int signal);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

RunResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit, const ScratchDir& dir,
                      const std::string& name, const std::string& workdir = {});

// One request as the simulator logged it.
struct LoggedRequest {
    long n = 0;
    int function = 0;
    int start = 0;
    int count = 0;
    std::string action;  // served, dropped, corrupted, late, stalled
    std::vector<std::uint16_t> words;
    long long at_us = 0;  // when it came, microseconds of the system clock
    int unit = 0;         // TCP: the unit id it was for
};

class Simulator {
public:
    // Starts xk83t-sim with these arguments and a request log; waits for
    // the line it prints.
    Simulator(const ScratchDir& dir, const std::string& name, std::vector<std::string> arguments);
    ~Simulator();

    const std::string& endpoint() const { return endpoint_; }  // pseudo-terminal path or address:port
    int port() const;
    void stop();
    // SIGUSR1 makes it take its --on-signal values.
    void send(int signal);
    std::vector<LoggedRequest> log() const;

private:
    std::string log_path_;
    std::string endpoint_;
    std::unique_ptr<ChildProcess> process_;
};

// Register bytes 4..2577 of a record, from a run of 41 served requests
// that follow the register plan; one per complete cycle the simulator saw.
struct ServedCycle {
    long first_request;
    std::vector<unsigned char> registers;
};
std::vector<ServedCycle> served_cycles(const std::vector<LoggedRequest>& log);

// How many write requests (functions 6 and 16) the simulator logged.
int writes_received(const Simulator& sim);

std::vector<xk83t_host::HistoryRow> history_rows(const std::string& path, unsigned data_id);

// The host program with its plug-in.
std::vector<std::string> host_command(std::vector<std::string> arguments);
// The host program for a command that loads no plug-in (alarms, energy, trend).
std::vector<std::string> history_command(std::vector<std::string> arguments);

// The JSON text as a value; a text that is not JSON fails the test that
// reads it, naming the text, and gives null.
Json::Value parse_json(const std::string& text);

// How many lines of a poll --json output are documents (one per completed
// cycle; they are the lines that start with '{').
int document_lines(const std::string& out);

// How many times part occurs in text.
int count_of(const std::string& text, const std::string& part);

}  // namespace xk83t_e2e
