#include "platform/folder_change_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/file_system.h"
#include "platform/mount_points.h"

namespace quorvane::platform {
namespace {

// What counts as a change (see the header for why both IN_MODIFY and IN_CLOSE_WRITE).
constexpr std::uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE;
// Self events tell when a root goes away; IN_ONLYDIR closes the race with a folder that was
// replaced by a file between our listing and the watch. IN_ATTRIB counts only for files (see
// IsFileAttributeChange).
constexpr std::uint32_t kWatchMask = kChangeMask | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Events read in one wake at most; a writer that never pauses must not keep Wait() from
// reporting, and what is left wakes the next call at once.
constexpr int kMaxReadsPerDrain = 256;

std::string ErrnoText(int error) { return std::strerror(error); }

// A file's attributes changed: perhaps its last-write time, which the scan must see (set together
// with the access time, as `touch -d` and copies that keep times do; set alone it is told as a
// write). A folder's own attributes (its mode, its times) are no content, and are left out so that
// a tool that sets them on a whole tree costs no scan.
bool IsFileAttributeChange(std::uint32_t mask, const char* name) {
    return (mask & IN_ATTRIB) != 0 && (mask & IN_ISDIR) == 0 && name != nullptr && name[0] != '\0';
}

std::atomic<std::size_t> g_budgetOverride{0};

// Watches per user when the limit cannot be read (the kernel's smallest default).
constexpr std::size_t kFallbackUserWatches = 8192;

// File systems whose folders can change on other machines without raising inotify events.
bool IsRemoteFileSystem(long type) {
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x73757245UL:  // Coda
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x00C36400UL:  // Ceph
        case 0x01021997UL:  // 9p (shared folders of virtual machines and WSL)
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* FolderWatchErrorText(FolderWatchError error) {
    switch (error) {
        case FolderWatchError::None:
            return "no error";
        case FolderWatchError::RootMissing:
            return "the folder does not exist";
        case FolderWatchError::RootNotFolder:
            return "the path is not a folder";
        case FolderWatchError::RemoteFileSystem:
            return "the folder is on a network file system";
        case FolderWatchError::WatchLimitReached:
            return "the watch limit was reached";
        case FolderWatchError::RootGone:
            return "the folder was removed or moved away";
        case FolderWatchError::SystemFailure:
            return "the system refused to watch the folder";
    }
    return "unknown error";
}

FolderChangeWatch::FolderChangeWatch(std::vector<std::string> roots, int inotifyFd, int stopFd, int mountsFd)
    : m_roots(std::move(roots)),
      m_inotifyFd(inotifyFd),
      m_stopFd(stopFd),
      m_mountsFd(mountsFd),
      m_changed(m_roots.size()),
      m_mountPoints(m_roots.size()),
      m_budget(WatchBudget()) {}

std::size_t FolderChangeWatch::WatchBudget() {
    if (const std::size_t budget = g_budgetOverride.load(); budget != 0) return budget;
    std::size_t userWatches = kFallbackUserWatches;
    if (auto text = ReadWholeFile("/proc/sys/fs/inotify/max_user_watches")) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
        if (end != text->c_str() && value > 0) userWatches = static_cast<std::size_t>(value);
    }
    return std::max<std::size_t>(userWatches / 4, 1);
}

void FolderChangeWatch::SetWatchBudgetOverride(std::size_t budget) { g_budgetOverride.store(budget); }

FolderChangeWatch::~FolderChangeWatch() {
    if (m_inotifyFd >= 0) ::close(m_inotifyFd);  // drops every watch with it
    if (m_stopFd >= 0) ::close(m_stopFd);
    if (m_mountsFd >= 0) ::close(m_mountsFd);
}

std::unique_ptr<FolderChangeWatch> FolderChangeWatch::Create(std::vector<std::string> roots,
                                                             FolderWatchFailure* failure) {
    FolderWatchFailure ignored;
    FolderWatchFailure& out = failure != nullptr ? *failure : ignored;
    out = FolderWatchFailure{};
    if (roots.empty()) {
        out = {FolderWatchError::RootMissing, 0, "no folder given"};
        return nullptr;
    }
    // Cheap checks first, so a missing folder is told as such and costs no descriptor.
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::string& root = roots[i];
        struct stat st {};
        if (root.empty() || ::stat(root.c_str(), &st) != 0) {
            const int error = root.empty() ? ENOENT : errno;
            if (error == ENOENT || error == ENOTDIR)
                out = {FolderWatchError::RootMissing, i, root};
            else
                out = {FolderWatchError::SystemFailure, i, root + ": " + ErrnoText(error)};
            return nullptr;
        }
        if (!S_ISDIR(st.st_mode)) {
            out = {FolderWatchError::RootNotFolder, i, root};
            return nullptr;
        }
        struct statfs fs {};
        if (::statfs(root.c_str(), &fs) == 0 && IsRemoteFileSystem(static_cast<long>(fs.f_type))) {
            out = {FolderWatchError::RemoteFileSystem, i, root};
            return nullptr;
        }
    }

    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        const int error = errno;
        if (error == EMFILE)
            out = {FolderWatchError::WatchLimitReached, 0, "the limit of inotify instances per user was reached"};
        else
            out = {FolderWatchError::SystemFailure, 0, "inotify_init1: " + ErrnoText(error)};
        return nullptr;
    }
    const int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd < 0) {
        out = {FolderWatchError::SystemFailure, 0, "eventfd: " + ErrnoText(errno)};
        ::close(inotifyFd);
        return nullptr;
    }
    // Opened before the mount points are read: the descriptor signals every change of the mount
    // table after it was opened. Without it (no /proc) mounts below the roots are not followed.
    const int mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    std::unique_ptr<FolderChangeWatch> watch(new FolderChangeWatch(std::move(roots), inotifyFd, stopFd, mountsFd));
    for (std::size_t i = 0; i < watch->m_roots.size(); ++i)
        watch->m_mountPoints[i] = MountPointsBelow(watch->m_roots[i]);
    // The roots first: they are watched whatever the budget, which the folders below share.
    for (std::size_t i = 0; i < watch->m_roots.size(); ++i) {
        bool added = false;
        if (!watch->AddOne(watch->m_roots[i], i, true, &added)) {
            out = watch->m_failure;
            return nullptr;
        }
    }
    for (std::size_t i = 0; i < watch->m_roots.size(); ++i) {
        if (!watch->AddTree(watch->m_roots[i], i, true)) {
            out = watch->m_failure;
            return nullptr;
        }
    }
    return watch;
}

bool FolderChangeWatch::CanWatch(const std::string& folder) { return Create({folder}) != nullptr; }

void FolderChangeWatch::Fail(FolderWatchError error, std::size_t root, std::string message) {
    if (m_failed) return;  // the first cause is the one worth telling
    m_failed = true;
    m_failure = {error, root, std::move(message)};
}

bool FolderChangeWatch::AddOne(const std::string& path, std::size_t root, bool isRoot, bool* added) {
    *added = false;
    if (!isRoot && m_watches.size() >= m_budget) {
        // Left unwatched: the caller rescans instead of taking every watch the user has.
        m_budgetReached = true;
        return true;
    }
    // A root may be given as a link to a folder; links inside the tree are never followed.
    const std::uint32_t mask = kWatchMask | (isRoot ? 0U : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
    const int wd = ::inotify_add_watch(m_inotifyFd, path.c_str(), mask);
    if (wd < 0) {
        const int error = errno;
        if (error == ENOSPC) {
            Fail(FolderWatchError::WatchLimitReached, root, "the inotify watch limit was reached at " + path);
            return false;
        }
        if (isRoot) {
            Fail(error == ENOENT || error == ENOTDIR ? FolderWatchError::RootGone : FolderWatchError::SystemFailure,
                 root, path + ": " + ErrnoText(error));
            return false;
        }
        // A folder that vanished or became something else since it was listed, a link, or a
        // folder we may not read (its content cannot be synchronised either): nothing to watch.
        if (error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == EPERM) return true;
        Fail(FolderWatchError::SystemFailure, root, path + ": " + ErrnoText(error));
        return false;
    }
    *added = true;
    auto [it, inserted] = m_watches.try_emplace(wd, Watch{path, root, isRoot});
    if (!inserted) {
        // The same folder again (moved within the tree, or walked after an overflow): it now
        // lives at this path.
        it->second.path = path;
        it->second.isRoot = it->second.isRoot || isRoot;
    }
    return true;
}

bool FolderChangeWatch::AddTree(const std::string& top, std::size_t root, bool isRoot) {
    std::vector<std::pair<std::string, bool>> pending{{top, isRoot}};
    while (!pending.empty()) {
        auto [path, pathIsRoot] = std::move(pending.back());
        pending.pop_back();
        bool added = false;
        if (!AddOne(path, root, pathIsRoot, &added)) return false;
        if (!added) continue;
        // The watch is set before listing: whatever appears from now on raises an event, and
        // whatever came before is in the listing.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (pathIsRoot ? 0 : O_NOFOLLOW));
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isDir = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir) pending.emplace_back(JoinPath(path, name), false);
        }
        ::closedir(dir);
    }
    return true;
}

void FolderChangeWatch::RemoveTree(const std::string& path) {
    const std::string prefix = path + "/";
    std::vector<int> gone;
    for (const auto& [wd, watch] : m_watches) {
        if (watch.isRoot) continue;
        if (watch.path == path || watch.path.compare(0, prefix.size(), prefix) == 0) gone.push_back(wd);
    }
    for (int wd : gone) {
        ::inotify_rm_watch(m_inotifyFd, wd);  // its IN_IGNORED arrives later and is dropped as unknown
        m_watches.erase(wd);
    }
}

void FolderChangeWatch::NoteEverything(std::size_t root) {
    RootChanges& changes = m_changed[root];
    changes.any = true;
    changes.everything = true;
    changes.folders.clear();
}

void FolderChangeWatch::NoteChange(std::size_t root, const std::string& folderPath, bool withSubfolders) {
    RootChanges& changes = m_changed[root];
    changes.any = true;
    if (changes.everything) return;
    // Watch paths are the root's path joined with the names below it.
    const std::string& rootPath = m_roots[root];
    std::string relative;
    if (folderPath != rootPath) {
        const std::size_t skip = rootPath.ends_with('/') ? rootPath.size() : rootPath.size() + 1;
        if (folderPath.size() <= skip || folderPath.compare(0, rootPath.size(), rootPath) != 0) {
            NoteEverything(root);
            return;
        }
        relative = folderPath.substr(skip);
    }
    if (relative.empty() && withSubfolders) {
        NoteEverything(root);
        return;
    }
    auto [it, added] = changes.folders.try_emplace(std::move(relative), withSubfolders);
    if (!added) it->second = it->second || withSubfolders;
    if (changes.folders.size() > kMostChangedFolders) NoteEverything(root);
}

bool FolderChangeWatch::HandleEvent(int wd, std::uint32_t mask, std::uint32_t /*cookie*/, const char* name) {
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost, among them perhaps folders created meanwhile: every tree counts as
        // changed, and every tree is walked again so that such folders get their watch.
        for (std::size_t i = 0; i < m_roots.size(); ++i) NoteEverything(i);
        for (std::size_t i = 0; i < m_roots.size(); ++i)
            if (!AddTree(m_roots[i], i, true)) return false;
        return true;
    }
    auto it = m_watches.find(wd);
    if (it == m_watches.end()) return true;  // a watch we dropped already
    // Copies: adding watches below may rehash the map.
    const std::string path = it->second.path;
    const std::size_t root = it->second.root;
    const bool isRoot = it->second.isRoot;

    if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        if (isRoot) {
            Fail(FolderWatchError::RootGone, root, m_roots[root]);
            return false;
        }
        // A folder below a root: its parent reports the deletion or move itself. An unmount
        // inside the tree changes what the tree shows.
        if (mask & IN_UNMOUNT) NoteEverything(root);
        if (mask & IN_IGNORED) m_watches.erase(wd);
        return true;
    }
    const bool aboutFolder = (mask & IN_ISDIR) && name != nullptr && name[0] != '\0';
    if ((mask & kChangeMask) || IsFileAttributeChange(mask, name)) {
        if (aboutFolder)
            NoteChange(root, JoinPath(path, name), true);
        else
            NoteChange(root, path, false);
    }
    if (aboutFolder) {
        const std::string child = JoinPath(path, name);
        // A folder moved out may be moved back elsewhere in the same burst; it is then added
        // again by its IN_MOVED_TO under the new path.
        if (mask & IN_MOVED_FROM) RemoveTree(child);
        if (mask & (IN_CREATE | IN_MOVED_TO)) {
            if (!AddTree(child, root, false)) return false;
        }
    }
    return true;
}

bool FolderChangeWatch::FollowMounts() {
    for (std::size_t i = 0; i < m_roots.size(); ++i) {
        std::vector<std::string> now = MountPointsBelow(m_roots[i]);
        std::vector<std::string> changed;
        std::set_symmetric_difference(m_mountPoints[i].begin(), m_mountPoints[i].end(), now.begin(), now.end(),
                                      std::back_inserter(changed));
        m_mountPoints[i] = std::move(now);
        for (const std::string& relative : changed) {
            // What the mount point shows now is another tree: the watches of the one it showed
            // before go, the new one is watched, and all of it may be new or gone.
            const std::string path = JoinPath(m_roots[i], relative);
            RemoveTree(path);
            if (!AddTree(path, i, false)) return false;
            NoteChange(i, path, true);
        }
    }
    return true;
}

bool FolderChangeWatch::Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
        const ssize_t n = ::read(m_inotifyFd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            Fail(FolderWatchError::SystemFailure, 0, "reading inotify events: " + ErrnoText(errno));
            return false;
        }
        if (n == 0) return true;
        for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const char* name = event->len > 0 ? event->name : nullptr;
            if (!HandleEvent(event->wd, event->mask, event->cookie, name)) return false;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return true;
}

FolderChangeWatch::WaitResult FolderChangeWatch::Wait(std::chrono::milliseconds timeout) {
    using Kind = WaitResult::Kind;
    auto takeChanged = [this](WaitResult* result) {
        for (std::size_t i = 0; i < m_changed.size(); ++i) {
            RootChanges& changes = m_changed[i];
            if (!changes.any) continue;
            result->kind = Kind::Changed;
            result->root = i;
            result->everything = changes.everything;
            result->folders.clear();
            if (!changes.everything) {
                for (auto& [folder, withSubfolders] : changes.folders)
                    result->folders.push_back({folder, withSubfolders});
            }
            changes = RootChanges();
            return true;
        }
        return false;
    };
    WaitResult result;
    if (m_stopped.load()) {
        result.kind = Kind::Stopped;
        return result;
    }
    if (m_failed) {
        result.kind = Kind::Failed;
        result.failure = m_failure;
        return result;
    }
    if (takeChanged(&result)) return result;

    const bool unlimited = timeout.count() < 0;
    const auto deadline = std::chrono::steady_clock::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        int pollTimeout = -1;
        if (!unlimited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollTimeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        // A negative descriptor (mounts not followed) is skipped by poll().
        pollfd fds[3] = {{m_inotifyFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}, {m_mountsFd, POLLPRI, 0}};
        const int rc = ::poll(fds, 3, pollTimeout);
        if (rc < 0 && errno != EINTR) {
            Fail(FolderWatchError::SystemFailure, 0, "poll: " + ErrnoText(errno));
            result.kind = Kind::Failed;
            result.failure = m_failure;
            return result;
        }
        if (m_stopped.load() || (rc > 0 && fds[1].revents != 0)) {
            result.kind = Kind::Stopped;
            return result;
        }
        if (rc > 0 && fds[0].revents != 0) {
            if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 || !Drain()) {
                Fail(FolderWatchError::SystemFailure, 0, "the inotify descriptor failed");
                result.kind = Kind::Failed;
                result.failure = m_failure;
                return result;
            }
        }
        if (rc > 0 && fds[2].revents != 0) {
            // The poll took note of the change; the next one waits for another.
            if ((fds[2].revents & POLLNVAL) != 0) {
                m_mountsFd = -1;
            } else if (!FollowMounts()) {
                result.kind = Kind::Failed;
                result.failure = m_failure;
                return result;
            }
        }
        if (rc > 0 && (fds[0].revents != 0 || fds[2].revents != 0)) {
            if (m_stopped.load()) {
                result.kind = Kind::Stopped;
                return result;
            }
            if (takeChanged(&result)) return result;
            // Only bookkeeping events (a dropped watch) or mounts elsewhere: keep waiting.
        }
        if (!unlimited && std::chrono::steady_clock::now() >= deadline) {
            result.kind = Kind::Timeout;
            return result;
        }
    }
}

void FolderChangeWatch::Stop() {
    m_stopped.store(true);
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
}

}  // namespace quorvane::platform
