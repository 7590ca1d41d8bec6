#include "sync/state_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "core/log.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/own_files.h"

namespace quorvane {

StateFileRead ReadStateFile(const std::string& path, const IInterrupted* interrupter, std::string& buffer,
                            std::string* reason) {
    constexpr std::uint64_t kFourGiB = 0x100000000ULL;
    auto failed = [reason](std::string why) {
        if (reason) *reason = std::move(why);
        return StateFileRead::Failed;
    };
    // Never through a link, never a file that another user placed in the data folder.
    int fd = -1;
    if (const auto injected = platform::faults::OpenFailureFor(path)) {
        errno = *injected;
    } else {
        fd = platform::OpenOwnFile(path, O_RDONLY | O_NONBLOCK);
    }
    if (fd < 0) {
        // Only a file that is not there is no file: any other failure (no permission, an I/O error,
        // no descriptor left) leaves a file that may hold everything.
        if (errno == ENOENT) return StateFileRead::CannotOpen;
        const int error = errno;
        const std::string why = error == ELOOP    ? "a link"
                                : error == EPERM  ? "not a file of this user"
                                : error == EINVAL ? "not a file"
                                                  : std::strerror(error);
        WriteLog(LogLevel::ERROR, "Cannot read file: %s (%s)", path, why);
        return failed(error == EPERM ? "not a file of yours" : why);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (IsStopRequested(interrupter)) return failed("interrupted");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        WriteLog(LogLevel::ERROR, "Cannot read file: %s", path);
        return failed("not a file");
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= kFourGiB) {
        WriteLog(LogLevel::ERROR, "File is imposible large: %s", path);
        return failed("too large");
    }
    try {
        buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        WriteLog(LogLevel::ERROR, "File is too large: %s", path);
        return failed("too large");
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        const long long n = platform::ReadSome(fd, buffer.data() + done, buffer.size() - done);
        if (n <= 0) {  // an error, or the file shrank while it was read
            const std::string why = n < 0 ? std::strerror(errno) : "shorter than its size";
            WriteLog(LogLevel::ERROR, "Cannot read file: %s", path);
            return failed(why);
        }
        done += static_cast<std::size_t>(n);
    }
    if (IsStopRequested(interrupter)) return failed("interrupted");
    return StateFileRead::Ok;
}

std::optional<std::string> KeepStateFileAside(const std::string& path, const std::string& label) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "";
    if (::localtime_r(&now, &local) != nullptr) (void)std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + "." + label + "-" + stamp;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string kept = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE: a file kept before is never replaced by a later one. A file system without
        // it gets a look first (only this program, behind its instance guard, names files so).
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            struct stat st {};
            if (::lstat(kept.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                moved = ::rename(path.c_str(), kept.c_str());
            }
        }
        if (moved == 0) {
            WriteLog(LogLevel::WARNING, "%s was kept aside as %s", path, kept);
            return kept;
        }
        if (errno != EEXIST) {
            WriteLog(LogLevel::ERROR, "Cannot keep %s aside as %s (%s)", path, kept, std::strerror(errno));
            return std::nullopt;
        }
    }
    WriteLog(LogLevel::ERROR, "Cannot keep %s aside: every name is taken", path);
    return std::nullopt;
}

}  // namespace quorvane
