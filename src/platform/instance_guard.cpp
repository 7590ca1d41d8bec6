#include "platform/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <thread>

#include "platform/app_paths.h"
#include "platform/file_system.h"
#include "platform/own_files.h"

namespace quorvane::platform {

InstanceGuard::~InstanceGuard() {
    if (m_fd >= 0) {
        (void)!::ftruncate(m_fd, 0);  // the pid of an instance that ended names nobody
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

std::unique_ptr<InstanceGuard> InstanceGuard::Acquire(const std::string& lockPath, std::chrono::milliseconds timeout) {
    // Never through a link, never a file of someone else: the owner truncates the file.
    const int fd = OpenOrCreateOwnFile(lockPath, O_RDWR, 0600, /*mustBePrivate=*/true);
    if (fd < 0) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    return std::unique_ptr<InstanceGuard>(new InstanceGuard(fd));
}

std::optional<pid_t> InstanceGuard::ReadOwnerPid(const std::string& lockPath) {
    auto text = ReadOwnFile(lockPath);
    if (!text || text->empty()) return std::nullopt;
    try {
        const long pid = std::stol(*text);
        // A number beyond pid_t would be cut down to some other process's pid.
        if (pid <= 1 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
        return static_cast<pid_t>(pid);
    } catch (...) {
        return std::nullopt;
    }
}

bool IsSameProgram(pid_t pid) {
    auto self = ExecutablePath();
    auto other = ExecutablePathOf(pid);
    if (!self || !other) return false;
    return FileNamePart(*other) == FileNamePart(*self);
}

}  // namespace quorvane::platform
