#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/app_paths.h"
#include "platform/fault_injection.h"
#include "platform/file_time.h"

namespace quorvane::platform {
namespace {

FileStat FromStat(const struct stat& st) {
    FileStat out;
    out.isDirectory = S_ISDIR(st.st_mode);
    out.isRegular = S_ISREG(st.st_mode);
    out.isSymlink = S_ISLNK(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.lastWriteTime = ToFileTime(st.st_mtim);
    return out;
}

constexpr std::string_view kTempPrefix = ".~qrv-";
constexpr std::string_view kTempSuffix = ".tmp";

}  // namespace

std::optional<FileStat> StatPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FromStat(st);
}

std::optional<FileStat> StatAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return FromStat(st);
}

std::optional<FileStat> StatPathFollow(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FromStat(st);
}

bool IsDirectory(const std::string& path) {
    auto st = StatPathFollow(path);
    return st && st->isDirectory;
}

bool PathExists(const std::string& path) { return StatPath(path).has_value(); }

bool IsTemporaryName(std::string_view fileName) {
    return fileName.size() >= kTempPrefix.size() + kTempSuffix.size() && fileName.starts_with(kTempPrefix) &&
           fileName.ends_with(kTempSuffix);
}

bool IsStaleTemporaryName(std::string_view fileName) {
    if (!IsTemporaryName(fileName)) return false;
    // ".~qrv-<stem>-<pid>-<counter>-<random>.tmp": the pid is the third field from the end.
    std::string_view rest = fileName.substr(0, fileName.size() - kTempSuffix.size());
    std::size_t fields[3];
    for (auto& field : fields) {
        const auto dash = rest.rfind('-');
        if (dash == std::string_view::npos || dash < kTempPrefix.size() - 1) return false;
        field = dash;
        rest = rest.substr(0, dash);
    }
    const std::string_view pidText = fileName.substr(fields[2] + 1, fields[1] - fields[2] - 1);
    if (pidText.empty() || pidText.size() > 9) return false;
    long pid = 0;
    for (char c : pidText) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    // The pid is in use again: stale unless it is a quorvane process, which may be writing it.
    // An executable that cannot be looked at is taken for a live writer.
    auto self = ExecutablePath();
    auto other = ExecutablePathOf(static_cast<pid_t>(pid));
    if (!self || !other) return false;
    return FileNamePart(*other) != FileNamePart(*self);
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsStaleTemporaryName(entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

std::string MakeTemporaryPath(const std::string& folder, std::string_view finalName) {
    return JoinPath(folder, MakeTemporaryName(finalName));
}

std::string MakeTemporaryName(std::string_view finalName) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Keep the visible part short so long names still fit the file system's limit.
    std::string stem(finalName.substr(0, 40));
    char unique[48];
    std::snprintf(unique, sizeof unique, "%d-%u-%llx", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long long>(rng() & 0xffffffffULL));
    std::string name;
    name.reserve(kTempPrefix.size() + stem.size() + 48);
    name.append(kTempPrefix).append(stem).append("-").append(unique).append(kTempSuffix);
    return name;
}

std::string ParentPath(const std::string& path) {
    const auto pos = path.rfind('/');
    if (pos == std::string::npos) return {};
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

std::string_view FileNamePart(std::string_view path) {
    const auto pos = path.rfind('/');
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

bool CreateFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    // Every level from the top, one after the other (no recursion: a path may have thousands of
    // levels); the levels that exist already say so.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (folder.back() != '/' && ::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    return IsDirectory(path);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        if (faults::ShouldFailWrite()) {
            errno = ENOSPC;
            return false;
        }
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long long ReadSome(int fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool SetLastWriteTime(int fd, std::uint64_t fileTime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = FromFileTime(fileTime);
    return ::futimens(fd, times) == 0;
}

bool SetLastWriteTimePath(const std::string& path, std::uint64_t fileTime) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = FromFileTime(fileTime);
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        const long long n = ReadSome(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

AtomicFileWriter::AtomicFileWriter(std::string path, unsigned mode) : m_path(std::move(path)), m_mode(mode) {}

AtomicFileWriter::~AtomicFileWriter() { Abort(); }

bool AtomicFileWriter::Open() {
    std::string folder = ParentPath(m_path);
    if (folder.empty()) folder = ".";
    m_tempPath = MakeTemporaryPath(folder, FileNamePart(m_path));
    // Private until complete: the requested mode is given just before the rename.
    m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_tempPath.clear();
        return false;
    }
    m_failed = false;
    return true;
}

bool AtomicFileWriter::Write(const void* data, std::size_t size) {
    if (m_fd < 0 || m_failed) return false;
    if (!WriteAll(m_fd, data, size)) m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::Commit() {
    if (m_fd < 0 || m_failed) {
        Abort();
        return false;
    }
    // The umask must not widen or narrow the requested mode.
    const bool flushed = ::fchmod(m_fd, m_mode) == 0 && ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!flushed || !closed || ::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        Abort();
        return false;
    }
    m_tempPath.clear();
    std::string folder = ParentPath(m_path);
    SyncFolder(folder.empty() ? "." : folder);
    return true;
}

void AtomicFileWriter::Abort() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

bool WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
    AtomicFileWriter writer(path, mode);
    return writer.Open() && writer.Write(data) && writer.Commit();
}

}  // namespace quorvane::platform
