#include "platform/disk_flush.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace quorvane::platform {
namespace {

// File systems on a local block device whose syncfs writes back everything and commits it.
bool SyncsWholeFileSystem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:  // nothing to write back
            return true;
        default:
            return false;
    }
}

// One file system's syncs, numbered in the order they start. A caller needs a sync that
// starts after its call: the next number to start. While one runs, later callers wait and
// the first of them to see it end starts the next one for all of them.
struct FileSystemSyncs {
    bool wholeFileSystem = false;
    std::uint64_t started = 0;
    std::uint64_t finished = 0;
    bool running = false;
    int lastError = 0;  // of the sync numbered `finished`
};

// A file this large costs its own write-back whatever is shared; it is flushed alone, so that
// it never waits for what other programs wrote to the same file system.
constexpr off_t kFlushedAloneFrom = 1 << 20;

class SyncGroups {
  public:
    // Whether the file that `fd` refers to, of `size` bytes on `device`, is flushed with a shared
    // sync of its file system (`anySize`: whatever its size).
    bool SharesSync(int fd, dev_t device, off_t size, bool anySize) {
        std::lock_guard lock(m_mutex);
        return Syncs(fd, device).wholeFileSystem && (anySize || size < kFlushedAloneFrom);
    }

    // Returns 0 or the errno of the sync that covered the call; `device` is the one of `fd`.
    int SyncCovering(int fd, dev_t device) {
        std::unique_lock lock(m_mutex);
        FileSystemSyncs& syncs = Syncs(fd, device);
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
    // With m_mutex held.
    FileSystemSyncs& Syncs(int fd, dev_t device) {
        auto [it, added] = m_syncs.try_emplace(device);
        if (added) it->second.wholeFileSystem = SyncsWholeFileSystem(fd);
        return it->second;
    }

    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::map<dev_t, FileSystemSyncs> m_syncs;
};

SyncGroups& Groups() {
    static SyncGroups groups;
    return groups;
}

bool Succeeded(int error) {
    if (error != 0) errno = error;
    return error == 0;
}

}  // namespace

bool FlushFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && FlushFile(fd, st);
}

bool FlushFile(int fd, const struct stat& st) {
    return Groups().SharesSync(fd, st.st_dev, st.st_size, false) ? Succeeded(Groups().SyncCovering(fd, st.st_dev))
                                                                 : ::fdatasync(fd) == 0;
}

std::vector<int> FlushFiles(const std::vector<FileToFlush>& files) {
    std::vector<int> errors(files.size(), 0);
    std::map<dev_t, std::vector<std::size_t>> shared;  // device -> the files its sync covers
    for (std::size_t i = 0; i < files.size(); ++i) {
        const struct stat& st = *files[i].status;
        if (Groups().SharesSync(files[i].fd, st.st_dev, st.st_size, false))
            shared[st.st_dev].push_back(i);
        else if (::fdatasync(files[i].fd) != 0)
            errors[i] = errno;
    }
    for (const auto& [device, members] : shared) {
        const int error = Groups().SyncCovering(files[members.front()].fd, device);
        for (const std::size_t i : members) errors[i] = error;
    }
    return errors;
}

bool FlushFolderEntries(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && (Groups().SharesSync(fd, st.st_dev, 0, true) || ::fsync(fd) == 0);
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool FlushFolderEntriesAt(int folderFd) {
    struct stat st {};
    return ::fstat(folderFd, &st) == 0 && FlushFolderEntriesAt(folderFd, st.st_dev);
}

bool FlushFolderEntriesAt(int folderFd, dev_t device) {
    if (Groups().SharesSync(folderFd, device, 0, true)) return true;
    // fsync needs a descriptor opened for reading.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool FlushFileSystemOf(const std::string& path) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const int error = ::fstat(fd, &st) == 0 ? Groups().SyncCovering(fd, st.st_dev) : errno;
    ::close(fd);
    return Succeeded(error);
}

}  // namespace quorvane::platform
