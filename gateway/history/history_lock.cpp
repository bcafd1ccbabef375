#include "history_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xk83t_host {

namespace {

// A lock this process holds, by the lock file's device and inode: the open
// descriptor that holds it, and how many HistoryLock objects share it. A
// second descriptor of the same process would be refused by flock as if it
// were another process.
struct HeldLock {
    int fd;
    int holds;
};

std::mutex held_mutex;  // guards held_locks
std::map<std::pair<dev_t, ino_t>, HeldLock> held_locks;

std::string system_error(const std::string& path)
{
    return path + ": " + std::strerror(errno);
}

// The process id the holder wrote, as text; empty when it has not yet.
std::string holder_of(int fd)
{
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

void write_own_pid(int fd)
{
    const std::string pid = std::to_string(getpid()) + "\n";
    // The pid is a courtesy for the message of a refused gateway; the lock
    // holds without it.
    if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()))
        fsync(fd);
}

}  // namespace

std::string history_lock_path(const std::string& history_path)
{
    return history_path + ".lock";
}

HistoryLock::HistoryLock(const std::string& history_path)
{
    const std::string path = history_lock_path(history_path);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw HistoryError("history " + history_path + ": cannot make its lock file " + system_error(path));
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const std::string why = system_error(path);
        close(fd);
        throw HistoryError("history " + history_path + ": " + why);
    }
    file_ = {info.st_dev, info.st_ino};

    std::lock_guard<std::mutex> lock(held_mutex);
    const auto held = held_locks.find(file_);
    if (held != held_locks.end()) {
        ++held->second.holds;
        close(fd);
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const std::string holder = holder_of(fd);
        close(fd);
        if (error != EWOULDBLOCK) {
            errno = error;
            throw HistoryError("history " + history_path + ": cannot lock " + system_error(path));
        }
        throw HistoryInUse("history " + history_path + " is in use by another gateway (" +
                           (holder.empty() ? std::string("a process") : "process " + holder) + " holds " + path +
                           "); two gateways on one history file would mix their records");
    }
    write_own_pid(fd);
    held_locks.emplace(file_, HeldLock{fd, 1});
}

HistoryLock::~HistoryLock()
{
    std::lock_guard<std::mutex> lock(held_mutex);
    const auto held = held_locks.find(file_);
    if (held == held_locks.end() || --held->second.holds > 0)
        return;
    close(held->second.fd);  // releases the lock
    held_locks.erase(held);
}

}  // namespace xk83t_host
