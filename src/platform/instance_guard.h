#pragma once
// The single-instance guard: an exclusive flock on a lock file. The kernel releases it
// when its owner dies, so a killed owner never blocks the next start.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::platform {

class InstanceGuard {
  public:
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Tries to own the lock at `lockPath`, polling until `timeout`. nullptr when another
    // process keeps it, or when the file cannot be opened or is not the user's own (a link, a
    // file of another user, one that others can write). The owner's pid is written into the file.
    static std::unique_ptr<InstanceGuard> Acquire(const std::string& lockPath, std::chrono::milliseconds timeout);

    // The pid that the current owner wrote into the lock file, if any.
    static std::optional<pid_t> ReadOwnerPid(const std::string& lockPath);

  private:
    explicit InstanceGuard(int fd) : m_fd(fd) {}
    int m_fd;
};

// True when `pid` is a running process whose executable has the same name as ours.
bool IsSameProgram(pid_t pid);

}  // namespace quorvane::platform
