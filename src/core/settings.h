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
// Reads the file and applies its [LOG] and [PASSWORD] sections; a missing or unreadable file leaves
// the defaults.
void ApplySettingsFile(const std::string& path);

}  // namespace quorvane::core
