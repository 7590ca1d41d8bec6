#pragma once
// The program's own folder and files (the data folder, the lock, the settings, the state files,
// the log) are trusted only while they really are the user's: not reached through a link at
// their last element, owned by the effective user, and (folders, the log) not writable by others.
// Anything else may have been planted by another account of the machine.
#include <optional>
#include <string>

namespace quorvane::platform {

// nullopt when `folder` is a folder of the user's that no one else may write; otherwise the
// reason, worded for the user, naming the folder and the fix.
std::optional<std::string> CheckOwnFolder(const std::string& folder);

// Opens an existing file of the user's: O_NOFOLLOW, a regular file, owned by the effective user.
// -1 with errno set otherwise (ELOOP for a link, EPERM for a file of someone else, EINVAL for
// something that is not a regular file, EMLINK for a file opened for writing that has another name
// as well). `flags` are added to O_NOFOLLOW | O_CLOEXEC.
int OpenOwnFile(const std::string& path, int flags);

// Like OpenOwnFile, and creates the file (mode `mode`, exactly) when it does not exist. An
// existing file must also not be writable by group or others when `mustBePrivate` is set.
int OpenOrCreateOwnFile(const std::string& path, int flags, unsigned mode, bool mustBePrivate);

// The whole content of a file of the user's (OpenOwnFile); nullopt (errno set) otherwise.
std::optional<std::string> ReadOwnFile(const std::string& path);

}  // namespace quorvane::platform
