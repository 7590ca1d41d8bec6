#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/text.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/own_files.h"

namespace quorvane::core {
namespace {

std::atomic<std::int32_t> g_level{static_cast<std::int32_t>(LogLevel::ERROR)};
std::atomic<bool> g_writeToFile{false};
// Guards the file name and serialises file appends, so that lines of concurrent threads
// all reach the file and never interleave.
std::mutex g_fileMutex;
std::string g_fileName;

}  // namespace

void SetLogSettings(const LogSettings& settings) {
    std::lock_guard lock(g_fileMutex);
    g_level = static_cast<std::int32_t>(settings.level);
    g_fileName = settings.fileName;
    g_writeToFile = settings.writeToFile && !settings.fileName.empty();
}

LogSettings GetLogSettings() {
    std::lock_guard lock(g_fileMutex);
    LogSettings out;
    out.level = static_cast<LogLevel>(g_level.load());
    out.writeToFile = g_writeToFile.load();
    out.fileName = g_fileName;
    return out;
}

void ResetLogSettings() { SetLogSettings(LogSettings{}); }

bool IsLogLevelEnabled(LogLevel level) {
    const auto configured = g_level.load(std::memory_order_relaxed);
    const auto value = static_cast<std::int32_t>(level);
    if (value < configured) return false;
    // LOCK lines only appear when the level is exactly LOCK.
    if (level == LogLevel::LOCK && configured != static_cast<std::int32_t>(LogLevel::LOCK)) return false;
    return true;
}

std::string_view LogLinePrefix(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG: ";
        case LogLevel::LOCK:
            return "LOCK: ";
        case LogLevel::INFO:
            return "INFO: ";
        case LogLevel::WARNING:
            return "WARNING: ";
        case LogLevel::ERROR:
            return "ERROR: ";
    }
    return "UNKNOWN: ";
}

std::string BuildLogLine(LogLevel level, std::string_view text) {
    const std::string_view prefix = LogLinePrefix(level);
    // Names in a message may come from another computer: one message stays one line.
    const std::string escaped = EscapeControlCharacters(text);
    std::string_view message = TruncateCodePoints(escaped, kMaxMessageLength);
    // The whole line, line feed included, holds at most kMaxLineLength code points.
    const std::size_t room = kMaxLineLength - prefix.size() - 1;
    message = TruncateCodePoints(message, room);
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    return line;
}

void WriteLogMessage(LogLevel level, std::string_view message) {
    if (!IsLogLevelEnabled(level)) return;
    const std::string line = BuildLogLine(level, message);
    platform::DiagnosticOutput(line);
    if (!g_writeToFile.load(std::memory_order_relaxed)) return;
    const std::string bytes = Utf8ToUtf16LE(line);
    std::lock_guard lock(g_fileMutex);
    if (!g_writeToFile.load(std::memory_order_relaxed)) return;
    // Never through a link, never into a file of another user or one that others can write.
    const int fd = platform::OpenOrCreateOwnFile(g_fileName, O_WRONLY | O_APPEND, 0600, /*mustBePrivate=*/true);
    if (fd < 0) {
        if (errno == ELOOP || errno == EPERM || errno == EINVAL || errno == EMLINK) {
            // Said once; from now on the log goes to the diagnostic channel only.
            g_writeToFile = false;
            const std::string why = BuildLogLine(
                LogLevel::ERROR, "The log file " + g_fileName +
                                     " is not written: it is a link, not a file, a file of another user, one that "
                                     "others can write, or a file with a second name (a hard link)");
            (void)platform::WriteAll(STDERR_FILENO, why.data(), why.size());
        }
        return;  // the line reaches the diagnostic channel only
    }
    (void)platform::WriteAll(fd, bytes.data(), bytes.size());
    ::close(fd);
}

}  // namespace quorvane::core
