#pragma once
// Paths below a share root. The root is the user's choice and is opened as it is (it may be a
// link itself); everything below it is resolved relative to the root's descriptor and never
// through a symbolic link, at any level: a link placed in a share by a peer or another program
// must not lead a read, a write or a deletion out of the share.
//
// Failures set errno. ELOOP and EXDEV mean that the path crosses a link (or would leave the
// root); CrossesLink tells them from the other errors.
#include <string>
#include <string_view>

namespace quorvane::platform {

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    explicit operator bool() const { return Valid(); }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (errno kept) and takes `fd`.
    void Reset(int fd = -1);

  private:
    int m_fd = -1;
};

// A file as a root and a path below it. The root is opened as it is; the path below it is
// never resolved through a link.
struct RootedPath {
    std::string root;
    std::string relative;
    // A destination's missing root may be created: true for a plain path (a share's root that
    // went away is never made anew).
    bool rootMayBeCreated = false;

    RootedPath(std::string rootFolder, std::string relativePath)
        : root(std::move(rootFolder)), relative(std::move(relativePath)) {}
    // A plain path chosen by the user: its folder is the root (links in it are followed, as the
    // user chose them) and its last name the path below it, so only that name must not be a link.
    RootedPath(const std::string& path);  // NOLINT(google-explicit-constructor): plain paths are rooted paths
    RootedPath(const char* path) : RootedPath(std::string(path)) {}

    // The path as the user knows it: root, '/', relative.
    std::string Full() const;
};

// True for the errors of a path that crosses a link below its root (or leads out of it).
bool CrossesLink(int error);

// Opens a root folder (as a path descriptor, enough for every *at call).
UniqueFd OpenRoot(const std::string& root);

// Opens `relative` below `rootFd` with `flags` (O_CLOEXEC and O_NOFOLLOW are added; O_CREAT with
// `mode`). An absolute path, a ".." component or a link at any level fails with EXDEV or ELOOP.
UniqueFd OpenBeneath(int rootFd, std::string_view relative, int flags, unsigned mode = 0);

// The folder that holds `relative` below `rootFd` (the root itself for a bare name), as a path
// descriptor. With `create`, missing folders are made level by level (mode 0777 less the umask),
// never through a link. The last name of `relative` is left to the caller.
UniqueFd OpenParentBeneath(int rootFd, std::string_view relative, bool create);

// Removes the folders of `relative` below `rootFd` that are empty, deepest first, stopping at the
// first one that is not (or cannot be removed, or is a link); the root itself always stays.
void RemoveEmptyFoldersBeneath(int rootFd, std::string_view relative);

// The last name of a relative path.
std::string_view LastName(std::string_view relative);

// The process's umask, read once (from /proc/self/status, without changing it).
unsigned ProcessUmask();

// Test seam: false makes every resolution take the level-by-level walk that serves kernels
// without openat2.
void SetOpenat2Allowed(bool allowed);

}  // namespace quorvane::platform
