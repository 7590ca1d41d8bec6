#include "core/app_data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "platform/app_paths.h"
#include "platform/file_system.h"

namespace quorvane::core {
namespace {
std::mutex g_mutex;
std::string g_override;
}  // namespace

void SetAppDataFolderOverride(const std::string& folder) {
    std::lock_guard lock(g_mutex);
    g_override = folder;
}

std::optional<std::string> GetAppDataFolder() {
    std::string folder;
    {
        std::lock_guard lock(g_mutex);
        folder = g_override;
    }
    if (folder.empty()) {
        auto root = platform::UserDataRoot();
        if (!root) return std::nullopt;
        // The data root itself may be missing on a fresh account (~/.local/share).
        if (!platform::IsDirectory(*root) && !platform::CreateFolders(*root, 0700)) return std::nullopt;
        folder = platform::JoinPath(*root, kAppDataFolderName);
    }
    if (platform::IsDirectory(folder)) return folder;
    if (::mkdir(folder.c_str(), 0700) != 0 && !(errno == EEXIST && platform::IsDirectory(folder))) return std::nullopt;
    return folder;
}

}  // namespace quorvane::core
