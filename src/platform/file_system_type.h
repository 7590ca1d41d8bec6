#pragma once
// The kind of file system a folder lies on, for the file systems whose changes raise no local
// change notification.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvane::platform {

// statfs f_type of FUSE file systems (the cloud clients that mount a drive use it).
inline constexpr std::uint32_t kFuseSuperMagic = 0x65735546;

// The statfs f_type of the file system that holds `path`; nullopt when it cannot be asked.
std::optional<std::uint32_t> FileSystemTypeOf(const std::string& path);
// True when `path` lies on a FUSE file system: changes that a FUSE cloud brings from other
// computers raise no inotify event there.
bool IsOnFuseFileSystem(const std::string& path);

// Test seam: answers FileSystemTypeOf instead of statfs while set; an empty function restores it.
void SetFileSystemTypeSeam(std::function<std::optional<std::uint32_t>(const std::string& path)> seam);

}  // namespace quorvane::platform
