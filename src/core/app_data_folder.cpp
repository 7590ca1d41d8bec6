#include "core/app_data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "platform/app_paths.h"
#include "platform/file_system.h"
#include "platform/own_files.h"

namespace quorvane::core {
namespace {
std::mutex g_mutex;
std::string g_override;
std::string g_problem;  // why the folder last could not be used

std::optional<std::string> Refuse(std::string problem) {
    std::lock_guard lock(g_mutex);
    g_problem = std::move(problem);
    return std::nullopt;
}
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
        if (!root) return Refuse("the application data folder cannot be told: neither XDG_DATA_HOME nor HOME is set");
        // The data root itself may be missing on a fresh account (~/.local/share).
        if (!platform::IsDirectory(*root) && !platform::CreateFolders(*root, 0700))
            return Refuse("the folder " + *root + " cannot be created");
        folder = platform::JoinPath(*root, kAppDataFolderName);
    }
    if (!platform::IsDirectory(folder) && ::mkdir(folder.c_str(), 0700) != 0 &&
        !(errno == EEXIST && platform::IsDirectory(folder)))
        return Refuse("the application data folder " + folder + " cannot be created");
    // Another account that can write here could plant a list of shares, settings or links.
    if (auto problem = platform::CheckOwnFolder(folder)) return Refuse("the application data folder: " + *problem);
    return folder;
}

std::string AppDataFolderProblem() {
    std::lock_guard lock(g_mutex);
    return g_problem.empty() ? "the application data folder cannot be used" : g_problem;
}

}  // namespace quorvane::core
