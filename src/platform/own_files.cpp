#include "platform/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"

namespace quorvane::platform {
namespace {

bool Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// errno for a file that is there but is not one of ours; 0 when it is. A file written to must have
// no second name: a hard link planted at our path would make us write into another of the user's
// files.
int RefusalOf(const struct stat& st, bool mustBePrivate, bool writing) {
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (st.st_uid != ::geteuid()) return EPERM;
    if (mustBePrivate && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
    if (writing && st.st_nlink > 1) return EMLINK;
    return 0;
}

int CheckOpened(int fd, bool mustBePrivate, bool writing) {
    if (fd < 0) return fd;
    struct stat st {};
    const int refusal = ::fstat(fd, &st) != 0 ? errno : RefusalOf(st, mustBePrivate, writing);
    if (refusal == 0) return fd;
    ::close(fd);
    errno = refusal;
    return -1;
}

}  // namespace

std::optional<std::string> CheckOwnFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "the folder " + folder + " cannot be used";
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != ::geteuid())
        return "the folder " + folder + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "); use a folder of your own (set XDG_DATA_HOME) or give it to yourself with chown";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "other users can write to the folder " + folder + "; make it yours alone with `chmod go-w " + folder +
               "`";
    return std::nullopt;
}

int OpenOwnFile(const std::string& path, int flags) {
    return CheckOpened(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC), /*mustBePrivate=*/false, Writes(flags));
}

int OpenOrCreateOwnFile(const std::string& path, int flags, unsigned mode, bool mustBePrivate) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int created = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (created >= 0) {
            ::fchmod(created, mode);  // the umask must not change the mode asked for
            return created;
        }
        if (errno != EEXIST) return -1;
        const int existing = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (existing >= 0 || errno != ENOENT) return CheckOpened(existing, mustBePrivate, Writes(flags));
        // Removed between the two opens: create it again.
    }
    return -1;
}

std::optional<std::string> ReadOwnFile(const std::string& path) {
    const int fd = OpenOwnFile(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        const long long n = ReadSome(fd, buffer, sizeof buffer);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace quorvane::platform
