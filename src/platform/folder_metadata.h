#pragma once
// The desktop's own folder metadata (GIO's "metadata::" attributes), which file managers read to
// show a folder with a custom icon. The store lives behind the user's session bus; without one
// (a server, a service without a login) every call does nothing and reports false.
#include <optional>
#include <string>

namespace quorvane::platform {

// True when a session bus is there to reach the metadata store through. Never starts one.
bool HasSessionBus();

// Sets `folder`'s "metadata::custom-icon" to the file URI of `iconFile`. False when the store
// cannot be reached or refuses.
bool SetFolderCustomIcon(const std::string& folder, const std::string& iconFile);
// The local file `folder`'s custom icon points to; nullopt when it has none or the store cannot
// be reached.
std::optional<std::string> GetFolderCustomIcon(const std::string& folder);
// Removes `folder`'s custom icon. False when the store cannot be reached or refuses.
bool ClearFolderCustomIcon(const std::string& folder);

}  // namespace quorvane::platform
