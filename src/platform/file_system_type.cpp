/*
 * Asks statfs for a path's file system type, unless an installed seam function answers in its
 * place, for the FUSE check too.
 */
#include "platform/file_system_type.h"

#include <sys/vfs.h>

#include <mutex>
#include <utility>

namespace quorvane::platform {
namespace {

std::mutex g_seamMutex;
std::function<std::optional<std::uint32_t>(const std::string&)> g_seam;  // guarded by g_seamMutex

}  // namespace

std::optional<std::uint32_t> FileSystemTypeOf(const std::string& path) {
    {
        std::lock_guard lock(g_seamMutex);
        // Called with the mutex held, so the seam must not call back into these functions.
        if (g_seam) return g_seam(path);
    }
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return std::nullopt;
    // Drops sign extension: 0xFFFFFFFFFF534D42 becomes 0xFF534D42.
    return static_cast<std::uint32_t>(static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL);
}

// A failed query gives nullopt, which equals no number, hence false.
bool IsOnFuseFileSystem(const std::string& path) { return FileSystemTypeOf(path) == kFuseSuperMagic; }

void SetFileSystemTypeSeam(std::function<std::optional<std::uint32_t>(const std::string&)> seam) {
    std::lock_guard lock(g_seamMutex);
    g_seam = std::move(seam);
}

}  // namespace quorvane::platform
