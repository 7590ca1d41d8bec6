#pragma once
// The settings file "qrv-settings.ini": its [LOG] section configures the log.
#include <string>
#include <string_view>

#include "core/log.h"

namespace quorvane::core {

inline constexpr const char* kSettingsFileName = "qrv-settings.ini";

// The log settings that a settings file's bytes ask for (defaults where it says nothing).
LogSettings ParseLogSettings(std::string_view bytes);
// The code page of passwords that a settings file's bytes ask for ([PASSWORD] CODEPAGE): 0 when
// they say nothing, -1 when they name one that is not supported.
int ParsePasswordCodePage(std::string_view bytes);
// Whether a settings file's bytes leave the warnings about names Windows cannot store on
// ([SYNC] WARN_WINDOWS_NAMES, TRUE unless FALSE), for groups without Windows computers.
bool ParseWindowsNameWarnings(std::string_view bytes);
// The process-wide choice (on until a settings file turns it off).
void SetWindowsNameWarnings(bool on);
bool WindowsNameWarnings();
// Reads the file and applies its [LOG], [PASSWORD] and [SYNC] sections; a missing or unreadable file leaves
// the defaults.
void ApplySettingsFile(const std::string& path);

}  // namespace quorvane::core
