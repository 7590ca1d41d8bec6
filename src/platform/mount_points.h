#pragma once
// The mount points of the mount table, as /proc/self/mountinfo lists them.
#include <optional>
#include <string>
#include <vector>

namespace quorvane::platform {

// Mount points of other file systems strictly below `root`, as paths relative to it, sorted. Read
// from /proc/self/mountinfo; `mountInfo` replaces its content in tests, and the root is then taken
// as written instead of with its links resolved.
std::vector<std::string> MountPointsBelow(const std::string& root,
                                          const std::optional<std::string>& mountInfo = std::nullopt);

}  // namespace quorvane::platform
