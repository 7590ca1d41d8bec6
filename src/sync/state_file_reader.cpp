#include "sync/state_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/log.h"
#include "platform/file_system.h"
#include "platform/own_files.h"

namespace quorvane {

StateFileRead ReadStateFile(const std::string& path, const IInterrupted* interrupter, std::string& buffer) {
    constexpr std::uint64_t kFourGiB = 0x100000000ULL;
    // Never through a link, never a file that another user placed in the data folder.
    const int fd = platform::OpenOwnFile(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return StateFileRead::CannotOpen;
        WriteLog(LogLevel::ERROR, "Cannot read file: %s (%s)", path,
                 errno == ELOOP   ? "a link"
                 : errno == EPERM ? "not a file of this user"
                                  : std::strerror(errno));
        return StateFileRead::Failed;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (IsStopRequested(interrupter)) return StateFileRead::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        WriteLog(LogLevel::ERROR, "Cannot read file: %s", path);
        return StateFileRead::Failed;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= kFourGiB) {
        WriteLog(LogLevel::ERROR, "File is imposible large: %s", path);
        return StateFileRead::Failed;
    }
    try {
        buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        WriteLog(LogLevel::ERROR, "File is too large: %s", path);
        return StateFileRead::Failed;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        const long long n = platform::ReadSome(fd, buffer.data() + done, buffer.size() - done);
        if (n <= 0) {  // an error, or the file shrank while it was read
            WriteLog(LogLevel::ERROR, "Cannot read file: %s", path);
            return StateFileRead::Failed;
        }
        done += static_cast<std::size_t>(n);
    }
    if (IsStopRequested(interrupter)) return StateFileRead::Failed;
    return StateFileRead::Ok;
}

}  // namespace quorvane
