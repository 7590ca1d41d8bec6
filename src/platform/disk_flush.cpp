#include "platform/disk_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace quorvane::platform {
namespace {

// One file system's syncs, numbered in the order they start. A caller needs a sync that
// starts after its call: the next number to start. While one runs, later callers wait and
// the first of them to see it end starts the next one for all of them.
struct FileSystemSyncs {
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
    bool running = false;
    int lastError = 0;  // of the sync numbered `finished`
};

class SyncGroups {
public:
    // Returns 0 or the errno of the sync that covered the call.
    int SyncCovering(int fd, dev_t device) {
        std::unique_lock lock(m_mutex);
        FileSystemSyncs& syncs = m_syncs[device];
        const std::uint64_t needed = syncs.started + 1;
        while (syncs.finished < needed) {
            if (syncs.running) {
                m_ended.wait(lock);
                continue;
            }
            syncs.running = true;
            const std::uint64_t number = ++syncs.started;
            lock.unlock();
            const int error = ::syncfs(fd) == 0 ? 0 : errno;
            lock.lock();
            syncs.running = false;
            syncs.finished = number;
            syncs.lastError = error;
            m_ended.notify_all();
        }
        // A later sync than the needed one covers the call as well.
        return syncs.lastError;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::map<dev_t, FileSystemSyncs> m_syncs;
};

SyncGroups& Groups() {
    static SyncGroups groups;
    return groups;
}

int SyncFileSystem(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    return Groups().SyncCovering(fd, st.st_dev);
}

}  // namespace

bool FlushFile(int fd) {
    const int error = SyncFileSystem(fd);
    if (error != 0) errno = error;
    return error == 0;
}

bool FlushFileSystemOf(const std::string& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const int error = SyncFileSystem(fd);
    ::close(fd);
    if (error != 0) errno = error;
    return error == 0;
}

}  // namespace quorvane::platform
