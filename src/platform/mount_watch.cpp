#include "platform/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/thread_name.h"

namespace quorvane::platform {

MountWatch::~MountWatch() { Stop(); }

bool MountWatch::Start(Callback onChange, std::string* error) {
    auto fail = [error](std::string text) {
        if (error != nullptr) *error = std::move(text);
        return false;
    };
    if (m_thread.joinable()) return fail("the mount table is already watched");
    // The open descriptor remembers the table's state; only changes after it are signalled.
    const int mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountsFd < 0) return fail(std::string("/proc/self/mountinfo: ") + std::strerror(errno));
    const int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        const int saved = errno;
        ::close(mountsFd);
        return fail(std::string("eventfd: ") + std::strerror(saved));
    }
    m_mountsFd = mountsFd;
    m_stopFd = stopFd;
    m_onChange = std::move(onChange);
    m_stopping.store(false);
    try {
        m_thread = StartNamedThread("qrv-mounts", [this] { Run(); });
    } catch (const std::system_error& e) {
        ::close(m_mountsFd);
        ::close(m_stopFd);
        m_mountsFd = m_stopFd = -1;
        return fail(std::string("cannot start the thread: ") + e.what());
    }
    return true;
}

void MountWatch::Stop() {
    if (!m_thread.joinable()) return;
    m_stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();
    ::close(m_mountsFd);
    ::close(m_stopFd);
    m_mountsFd = m_stopFd = -1;
    m_onChange = nullptr;
}

void MountWatch::Run() {
    while (!m_stopping.load()) {
        pollfd fds[2] = {{m_mountsFd, POLLPRI, 0}, {m_stopFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible left to wait on; Stop() still joins
        }
        if (m_stopping.load() || fds[1].revents != 0) return;
        // Each poll that reports a change also takes note of it, so the next poll waits for
        // the next change; reading the table is not needed.
        if ((fds[0].revents & (POLLPRI | POLLERR)) != 0 && m_onChange) m_onChange();
        if ((fds[0].revents & POLLNVAL) != 0) return;
    }
}

}  // namespace quorvane::platform
