#pragma once
// Where the control socket of a data folder lives, and the folder that holds it.
#include <optional>
#include <string>

namespace quorvane::control {

// The socket of the instance that owns `dataFolder`: in "$XDG_RUNTIME_DIR/quorvane/" when the
// runtime folder is set and exists, else in the data folder itself (which is the user's alone). Each data
// folder has a socket of its own, as it has an instance of its own. nullopt when the path would
// be too long for a Unix socket.
std::optional<std::string> ControlSocketPath(const std::string& dataFolder);

// Whether a client may trust what listens in `folder`: nullopt when the folder is missing (nobody
// listens) or is a real folder of the user's that no one else can write; otherwise why not.
std::optional<std::string> CheckSocketFolderForClient(const std::string& folder);

// Creates the socket's folder with mode 0700 when missing; an existing one must be a real folder
// (not a link), the user's own, and closed to others. nullopt when usable, else why not.
std::optional<std::string> PrepareSocketFolder(const std::string& folder);

}  // namespace quorvane::control
