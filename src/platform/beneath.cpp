#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"

namespace quorvane::platform {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY;

std::atomic<bool> g_openat2Allowed{true};
// Cleared once the kernel (or a seccomp filter) refuses openat2 itself.
std::atomic<bool> g_openat2Works{true};

// Splits a relative path into its names, skipping empty and "." ones.
class Names {
  public:
    explicit Names(std::string_view path) : m_rest(path) {}
    // The next name, or false at the end.
    bool Next(std::string_view& name) {
        while (!m_rest.empty()) {
            const auto slash = m_rest.find('/');
            name = m_rest.substr(0, slash);
            m_rest = slash == std::string_view::npos ? std::string_view() : m_rest.substr(slash + 1);
            if (!name.empty() && name != ".") return true;
        }
        return false;
    }

  private:
    std::string_view m_rest;
};

// A path that cannot lead out of its root by its own names: not absolute, no "..".
bool StaysBelow(std::string_view relative) {
    if (!relative.empty() && relative.front() == '/') return false;
    Names names(relative);
    for (std::string_view name; names.Next(name);)
        if (name == "..") return false;
    return true;
}

// After an open of `name` with O_DIRECTORY|O_NOFOLLOW failed with ENOTDIR: a link says ELOOP.
void TellLinkFromFile(int folderFd, const std::string& name) {
    const int error = errno;
    struct stat st {};
    errno = ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : error;
}

// openat2 refusing links at every level; -1 with errno ENOSYS when it cannot be used.
int OpenWithOpenat2(int rootFd, const char* path, int flags, unsigned mode) {
    if (!g_openat2Allowed.load(std::memory_order_relaxed) || !g_openat2Works.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, path, &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) {
        g_openat2Works = false;
        errno = ENOSYS;
    }
    return fd;
}

// Opens the folder `name` below `folderFd` without following a link; with `create`, a missing
// folder is made first.
int OpenFolderAt(int folderFd, const std::string& name, bool create) {
    int fd = ::openat(folderFd, name.c_str(), kFolderFlags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(folderFd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        fd = ::openat(folderFd, name.c_str(), kFolderFlags | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0 && errno == ENOTDIR) TellLinkFromFile(folderFd, name);
    return fd;
}

// The same level by level: every folder opened with O_NOFOLLOW relative to the one above it,
// holding one folder descriptor at a time. With `createFolders`, every name of `relative` is a
// folder, made when missing, and the last one is opened as a folder.
int OpenByWalk(int rootFd, std::string_view relative, int flags, unsigned mode, bool createFolders) {
    Names names(relative);
    std::string_view name;
    if (!names.Next(name)) return ::openat(rootFd, ".", flags, mode);
    UniqueFd folder;
    int current = rootFd;
    std::string own;
    for (;;) {
        own.assign(name);
        std::string_view next;
        const bool last = !names.Next(next);
        if (last && !createFolders) {
            const int fd = ::openat(current, own.c_str(), flags, mode);
            if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) != 0) TellLinkFromFile(current, own);
            return fd;
        }
        const int fd = OpenFolderAt(current, own, createFolders);
        if (fd < 0 || last) return fd;
        folder.Reset(fd);
        current = fd;
        name = next;
    }
}

int Open(int rootFd, std::string_view relative, int flags, unsigned mode) {
    if (!StaysBelow(relative)) {
        errno = EXDEV;
        return -1;
    }
    flags |= O_CLOEXEC | O_NOFOLLOW;
    const std::string path = relative.empty() ? std::string(".") : std::string(relative);
    const int fd = OpenWithOpenat2(rootFd, path.c_str(), flags, mode);
    // EPERM may be a seccomp filter's answer to openat2 itself: the walk tells. A path longer
    // than the system takes at once (a very deep tree) is reached one name at a time.
    // A folder that is not one may be a link (O_DIRECTORY speaks first): the walk tells that too.
    const bool notFolder = errno == ENOTDIR && (flags & O_DIRECTORY) != 0;
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != ENAMETOOLONG && !notFolder)) return fd;
    return OpenByWalk(rootFd, relative, flags, mode, false);
}

}  // namespace

void UniqueFd::Reset(int fd) {
    if (m_fd >= 0) {
        const int error = errno;
        ::close(m_fd);
        errno = error;
    }
    m_fd = fd;
}

RootedPath::RootedPath(const std::string& path) : rootMayBeCreated(true) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        relative = path;
        return;
    }
    root = slash == 0 ? std::string("/") : path.substr(0, slash);
    relative = path.substr(slash + 1);
}

std::string RootedPath::Full() const {
    if (root.empty()) return relative;
    if (relative.empty()) return root;
    return JoinPath(root, relative);
}

bool CrossesLink(int error) { return error == ELOOP || error == EXDEV; }

UniqueFd OpenRoot(const std::string& root) {
    return UniqueFd(::open(root.empty() ? "." : root.c_str(), kFolderFlags | O_CLOEXEC));
}

UniqueFd OpenBeneath(int rootFd, std::string_view relative, int flags, unsigned mode) {
    return UniqueFd(Open(rootFd, relative, flags, mode));
}

UniqueFd OpenParentBeneath(int rootFd, std::string_view relative, bool create) {
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        if (!StaysBelow(relative)) {
            errno = EXDEV;
            return UniqueFd();
        }
        return UniqueFd(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    }
    const std::string_view parent = relative.substr(0, slash);
    UniqueFd fd(Open(rootFd, parent, kFolderFlags, 0));
    if (fd || !create || errno != ENOENT) return fd;
    // Some folders are missing: made one level at a time, each below the one just opened.
    return UniqueFd(OpenByWalk(rootFd, parent, kFolderFlags | O_NOFOLLOW | O_CLOEXEC, 0, true));
}

void RemoveEmptyFoldersBeneath(int rootFd, std::string_view relative) {
    if (!StaysBelow(relative)) return;
    while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
    for (auto slash = relative.rfind('/'); slash != std::string_view::npos && slash > 0; slash = relative.rfind('/')) {
        relative = relative.substr(0, slash);  // the folder to remove
        const std::string name(LastName(relative));
        if (name.empty() || name == ".") return;
        const UniqueFd parent = OpenParentBeneath(rootFd, relative, false);
        if (!parent || ::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) != 0) return;
    }
}

std::string_view LastName(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

unsigned ProcessUmask() {
    static const unsigned mask = [] {
        unsigned value = 022;
        if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    value = static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                    break;
                }
            }
            std::fclose(status);
        }
        return value;
    }();
    return mask;
}

void SetOpenat2Allowed(bool allowed) { g_openat2Allowed = allowed; }

}  // namespace quorvane::platform
