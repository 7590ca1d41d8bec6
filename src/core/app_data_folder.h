#pragma once
// The application data folder "Quorvane": settings, pairs list and file lists live there.
#include <optional>
#include <string>

namespace quorvane::core {

inline constexpr const char* kAppDataFolderName = "Quorvane";

// The folder, created (mode 0700) when missing; nullopt when it cannot be told or made (for
// example when a file stands where the folder should be), or when it is not the user's own:
// owned by another user, or writable by others.
std::optional<std::string> GetAppDataFolder();
// Why GetAppDataFolder last failed, worded for the user (names the folder and the fix).
std::string AppDataFolderProblem();

// Pins the folder for this process (tests; a data folder chosen on the command line).
// An empty value returns to the default ($XDG_DATA_HOME/Quorvane).
void SetAppDataFolderOverride(const std::string& folder);

}  // namespace quorvane::core
