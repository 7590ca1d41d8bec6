#pragma once
// Where per-user folders are on this system.
#include <sys/types.h>

#include <optional>
#include <string>

namespace quorvane::platform {

// $XDG_DATA_HOME, else ~/.local/share; nullopt when neither can be told.
std::optional<std::string> UserDataRoot();
// XDG_DOCUMENTS_DIR from ~/.config/user-dirs.dirs, else ~/Documents; nullopt without a home.
std::optional<std::string> DocumentsFolder();
// The user's home folder; nullopt when unknown.
std::optional<std::string> HomeFolder();
// $XDG_RUNTIME_DIR when it is an existing folder, else nullopt.
std::optional<std::string> RuntimeFolder();
// The running executable's full path.
std::optional<std::string> ExecutablePath();
// The executable of process `pid`; nullopt when it is gone or may not be looked at.
std::optional<std::string> ExecutablePathOf(pid_t pid);

}  // namespace quorvane::platform
