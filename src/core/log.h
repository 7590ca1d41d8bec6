#pragma once
// The diagnostic log: one call, WriteLog, filtered by the configured level.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/format.h"

namespace quorvane {

enum class LogLevel : std::int32_t { DEBUG = 0, LOCK = 1, INFO = 2, WARNING = 3, ERROR = 4 };

struct LogSettings {
    LogLevel level = LogLevel::ERROR;
    bool writeToFile = false;
    std::string fileName;
};

namespace core {

// Longest message and longest line, in code points (a line includes prefix and line feed).
inline constexpr std::size_t kMaxMessageLength = 999;
inline constexpr std::size_t kMaxLineLength = 999;

// The process-wide settings. Set during start-up (and by tests); read by every WriteLog.
void SetLogSettings(const LogSettings& settings);
LogSettings GetLogSettings();
void ResetLogSettings();

bool IsLogLevelEnabled(LogLevel level);
std::string_view LogLinePrefix(LogLevel level);
// Builds the line that WriteLog emits for a message: prefix, message, line feed, cut to fit.
std::string BuildLogLine(LogLevel level, std::string_view message);
// Writes an already formatted message (the filter is applied again).
void WriteLogMessage(LogLevel level, std::string_view message);

}  // namespace core

template <typename... Args>
void WriteLog(LogLevel level, std::string_view format, const Args&... args) {
    if (!core::IsLogLevelEnabled(level)) return;  // disabled levels cost a comparison
    if constexpr (sizeof...(Args) == 0) {
        core::WriteLogMessage(level, format);
    } else {
        core::WriteLogMessage(level, core::FormatText(format, args...));
    }
}

}  // namespace quorvane
