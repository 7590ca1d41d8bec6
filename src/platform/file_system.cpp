/*
 * Wraps the POSIX calls for status, paths, folders and file times, and replaces files so that no
 * reader of the path sees half-written content. AtomicFileWriter needs Open, Write and Commit in
 * that order: data goes to a temporary file beside the target, which Commit flushes and renames
 * over it. The temporary name carries a marker for machine and installation and the writer's pid.
 * The stale-name functions parse these back to tell a leftover from a file still being written, so
 * the code that makes names and the code that parses them must change together.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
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

// A link whose target is missing counts as existing, because StatPath looks at the link itself.
bool PathExists(const std::string& path) { return StatPath(path).has_value(); }

// Prefix and suffix take 6 + 4 = 10 characters; the length check keeps the subtraction in
// ParseTemporaryName from wrapping.
bool IsTemporaryName(std::string_view fileName) {
    return fileName.size() >= kTempPrefix.size() + kTempSuffix.size() && fileName.starts_with(kTempPrefix) &&
           fileName.ends_with(kTempSuffix);
}

namespace {

// The fields of a temporary name that follow its stem, counted from the end:
// ".~qrv-<stem>-<marker>-<pid>-<counter>-<random>.tmp". Earlier versions wrote no marker.
struct TemporaryNameFields {
    std::string_view marker;  // empty when the name has too few fields for one
    long pid = 0;             // 0 when the pid field is not a number
};

std::optional<TemporaryNameFields> ParseTemporaryName(std::string_view fileName) {
    if (!IsTemporaryName(fileName)) return std::nullopt;
    std::string_view rest =
        fileName.substr(kTempPrefix.size(), fileName.size() - kTempPrefix.size() - kTempSuffix.size());
    std::string_view fields[4];  // random, counter, pid, marker
    int found = 0;
    // Split from the end because the stem may hold dashes itself:
    // ".~qrv-a-b-0123456789ab-77-3-ff.tmp" gives ff, 3, 77 and 0123456789ab, and leaves "a-b".
    for (; found < 4; ++found) {
        const auto dash = rest.rfind('-');
        if (dash == std::string_view::npos) break;
        fields[found] = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }
    if (found < 3) return std::nullopt;
    TemporaryNameFields out;
    const std::string_view pidText = fields[2];
    // At most nine digits, so the number built below fits even a 32-bit long.
    if (pidText.empty() || pidText.size() > 9) return out;
    for (char c : pidText) {
        if (c < '0' || c > '9') return out;
        out.pid = out.pid * 10 + (c - '0');
    }
    if (found == 4) out.marker = fields[3];
    return out;
}

// True when the process `pid` that wrote a temporary file is gone.
bool WriterIsGone(long pid) {
    // kill takes 0 and negative numbers for process groups, so they are ruled out before the
    // probe.
    if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
    // Signal 0 only probes. ESRCH means that there is no such process; another error, such as
    // EPERM for another user's process, leaves the writer counted as alive.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    // The pid is in use again: gone unless it is a quorvane process, which may be writing it.
    // An executable that cannot be looked at is taken for a live writer.
    auto self = ExecutablePath();
    auto other = ExecutablePathOf(static_cast<pid_t>(pid));
    if (!self || !other) return false;
    return FileNamePart(*other) != FileNamePart(*self);
}

std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (auto text = ReadWholeFile(path)) {
            while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
            if (!text->empty()) return *text;
        }
    }
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last zero, so even a cut host name is
    // terminated.
    if (::gethostname(host, sizeof host - 1) == 0) return host;
    return "unknown machine";
}

// FNV-1a: the token only has to differ between machines and installations, not resist anyone.
std::string MakeMarker(std::string_view seed) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    auto mix = [&hash](std::string_view text) {
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
    };
    mix(MachineId());
    // The zero byte keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise
    // hash alike. Its length is given because the view would else end at the zero and be empty.
    mix(std::string_view("\0", 1));
    mix(seed);
    char token[16];
    // The 48 bits kept print as exactly 12 hex digits without a dash, so the marker stays one
    // field when a name is split.
    std::snprintf(token, sizeof token, "%012llx", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFULL));
    return token;
}

std::mutex g_markerMutex;
std::string g_marker;  // guarded by g_markerMutex; made on first use when never set

}  // namespace

void SetTemporaryMarkerSeed(std::string_view seed) {
    std::string marker = MakeMarker(seed);
    std::lock_guard lock(g_markerMutex);
    g_marker = std::move(marker);
}

std::string TemporaryMarker() {
    std::lock_guard lock(g_markerMutex);
    if (g_marker.empty()) g_marker = MakeMarker("uid " + std::to_string(::getuid()));
    return g_marker;
}

bool IsStaleTemporaryName(std::string_view fileName) {
    const auto fields = ParseTemporaryName(fileName);
    // A pid says nothing about a process on another machine that shares the folder, so only names
    // with this installation's own marker are judged by it.
    if (!fields || fields->marker.empty() || fields->marker != TemporaryMarker()) return false;
    return WriterIsGone(fields->pid);
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const auto fields = ParseTemporaryName(entry->d_name);
        // The marker is not compared here, so names written without one are covered too. Without
        // flags unlinkat does not remove folders.
        if (fields && WriterIsGone(fields->pid)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

std::string MakeTemporaryPath(const std::string& folder, std::string_view finalName) {
    return JoinPath(folder, MakeTemporaryName(finalName));
}

std::string MakeTemporaryName(std::string_view finalName) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // The program never forks: its process id is asked for once.
    static const int pid = static_cast<int>(::getpid());
    // Keep the visible part short so long names still fit the file system's limit.
    std::string stem(finalName.substr(0, 40));
    char unique[48];
    // None of the three parts holds a dash, which ParseTemporaryName relies on. The counter tells
    // names of one process apart, the random part those of runs that got the same pid.
    std::snprintf(unique, sizeof unique, "%d-%u-%llx", pid, counter.fetch_add(1),
                  static_cast<unsigned long long>(rng() & 0xffffffffULL));
    const std::string marker = TemporaryMarker();
    std::string name;
    name.reserve(kTempPrefix.size() + stem.size() + marker.size() + 50);
    name.append(kTempPrefix).append(stem).append("-").append(marker).append("-").append(unique).append(kTempSuffix);
    return name;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives an empty string, which AtomicFileWriter
// replaces with ".".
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

// An empty folder gives "/name", a path in the root folder, so a caller that means the current
// folder must pass ".".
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
        // A prefix ending in a slash comes from a doubled or trailing one and names no new level:
        // "/a//b" yields "/a", "/a/" (skipped) and "/a//b".
        if (folder.back() != '/' && ::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // mkdir also reports EEXIST for a plain file in the way, so the result rests on what the path
    // is now.
    return IsDirectory(path);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // Asked before each write call, so a buffer that goes out in several pieces, or is retried
        // after EINTR, uses up several counted writes.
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
    // Not following means that a link gets the new time itself and its target keeps its own.
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Reads until the end of the file without asking for its size first. An empty file gives an empty
// string; a read error gives nullopt and drops what was read before it.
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
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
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
    // A failure sticks: further writes are refused and Commit discards the file, so content with a
    // gap cannot replace the target.
    if (!WriteAll(m_fd, data, size)) m_failed = true;
    return !m_failed;
}

bool AtomicFileWriter::Commit() { return Commit({}); }

bool AtomicFileWriter::Commit(const std::function<void(const struct stat&)>& beforeRename) {
    if (m_fd < 0 || m_failed) {
        Abort();
        return false;
    }
    // The umask must not widen or narrow the requested mode.
    bool flushed = ::fchmod(m_fd, m_mode) == 0 && ::fsync(m_fd) == 0;
    // The callback runs after the flush, so it sees the finished file's size and write time while
    // the target still has its old content. If fstat fails, it is not called and nothing is
    // renamed.
    if (flushed && beforeRename) {
        struct stat st {};
        flushed = ::fstat(m_fd, &st) == 0;
        if (flushed) beforeRename(st);
    }
    const bool closed = ::close(m_fd) == 0;
    // Forgotten even when close failed, since Linux has released the descriptor by then and Abort
    // must not close a number that another thread may have received.
    m_fd = -1;
    if (!flushed || !closed || ::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        Abort();
        return false;
    }
    // The temporary name is gone after the rename; clearing it leaves the destructor's Abort
    // nothing to remove.
    m_tempPath.clear();
    std::string folder = ParentPath(m_path);
    // The rename changes the folder's entries, which the fsync of the file itself does not cover.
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
    // The first step that fails ends the chain, and the writer's destructor then removes the
    // temporary file.
    return writer.Open() && writer.Write(data) && writer.Commit();
}

}  // namespace quorvane::platform
