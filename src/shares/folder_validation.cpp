#include "shares/folder_validation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/app_paths.h"
#include "platform/file_system.h"
#include "platform/folder_change_watch.h"
#include "platform/folder_metadata.h"

namespace quorvane {
namespace {

constexpr std::string_view kExchangeSuffix = ".exchange";
constexpr std::string_view kEncryptedSuffix = ".encrypted";
constexpr std::string_view kIconFolder = "icons/hicolor/scalable/places";
constexpr std::string_view kWorkingFolderIcon = "quorvane-shared-folder.svg";
constexpr std::string_view kExchangeFolderIcon = "quorvane-exchange-folder.svg";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// "a/b/" and "a/b" name the same folder; "/" becomes "", the root.
std::string_view TrimTrailingSeparators(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// True when `longer` lies inside the folder `prefix` (both trimmed).
bool IsInside(std::string_view longer, std::string_view prefix) {
    return longer.size() > prefix.size() && longer[prefix.size()] == '/' &&
           EqualsIgnoringCase(longer.substr(0, prefix.size()), prefix);
}

// The last name of a path, trailing separators aside (the whole text when it has no '/').
std::string_view LastName(std::string_view path) {
    const std::string_view trimmed = TrimTrailingSeparators(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// A whole file system rather than one folder: "/" and anything of 3 characters or fewer.
bool IsRootPath(const std::string& path) { return path.size() <= 3 || TrimTrailingSeparators(path).empty(); }

bool IsFolderNoFollow(const std::string& parent, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    const auto st = platform::StatPath(platform::JoinPath(parent, entry.d_name));
    return st && st->isDirectory;
}

void SearchExchangeFolders(const std::string& folder, ExchangeFolderSearch* result) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (EndsWithIgnoringCase(entry->d_name, kExchangeSuffix) && IsFolderNoFollow(folder, *entry))
            matches.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // Listing order is the file system's; a fixed order makes "the last one found" repeatable.
    std::sort(matches.begin(), matches.end(), [](const std::string& a, const std::string& b) {
        const auto lower = [](const std::string& s) {
            std::string out(s);
            std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
            return out;
        };
        const std::string la = lower(a), lb = lower(b);
        return la != lb ? la < lb : a < b;
    });
    for (const std::string& name : matches) {
        const std::string path = platform::JoinPath(folder, name);
        SearchExchangeFolders(path, result);  // nested ones first
        ++result->count;
        result->lastPath = path;
    }
}

}  // namespace

bool ArePathsDisjoint(std::string_view a, std::string_view b) {
    if (a.empty()) return false;
    const std::string_view ta = TrimTrailingSeparators(a);
    const std::string_view tb = TrimTrailingSeparators(b);
    if (ta.empty() || tb.empty()) return false;  // the root holds everything
    if (EqualsIgnoringCase(ta, tb)) return false;
    if (IsInside(ta, tb) || IsInside(tb, ta)) return false;
    return true;
}

bool IsExchangeFolderName(std::string_view name) {
    return (name.size() >= kEncryptedSuffix.size() && name.ends_with(kEncryptedSuffix)) ||
           (name.size() >= kExchangeSuffix.size() && name.ends_with(kExchangeSuffix));
}

ExchangeFolderSearch FindExchangeFolders(const std::string& folder) {
    ExchangeFolderSearch result;
    if (!folder.empty()) SearchExchangeFolders(folder, &result);
    return result;
}

std::string GetSharedFolderPath(const std::string& first, bool firstIsExchange, const std::string& location) {
    if (!firstIsExchange) return first;
    std::string_view name = LastName(first);
    if (const auto cut = name.find(kExchangeSuffix); cut != std::string_view::npos) name = name.substr(0, cut);
    return platform::JoinPath(location, name);
}

std::string GetExchangeFolderPath(const std::string& first, bool firstIsExchange, const std::string& location) {
    if (firstIsExchange) return first;
    std::string name(LastName(first));
    name.append(kExchangeSuffix);
    return platform::JoinPath(location, name);
}

std::optional<std::string> GetCloudSyncFolder() {
    const auto documents = platform::DocumentsFolder();
    if (!documents) return std::nullopt;
    std::vector<std::string> candidates = {platform::JoinPath(*documents, "Dropbox"),
                                           platform::JoinPath(*documents, "Google Drive")};
    // Where the usual Linux clients keep their folders by default.
    if (const auto home = platform::HomeFolder()) {
        for (const char* name : {"Dropbox", "Nextcloud", "Sync"}) candidates.push_back(platform::JoinPath(*home, name));
    }
    for (const std::string& candidate : candidates) {
        if (platform::IsDirectory(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> FolderIconFile(int kind) {
    if (kind != kMarkWorkingFolder && kind != kMarkExchangeFolder) return std::nullopt;
    const std::string relative =
        platform::JoinPath(kIconFolder, kind == kMarkWorkingFolder ? kWorkingFolderIcon : kExchangeFolderIcon);
    std::vector<std::string> dataFolders;
    // Beside the program first, so that an installation finds its own icons wherever its prefix is.
    if (const auto executable = platform::ExecutablePath()) {
        const auto slash = executable->rfind('/');
        if (slash != std::string::npos) dataFolders.push_back(executable->substr(0, slash) + "/../share");
    }
    if (const auto dataHome = platform::UserDataRoot()) dataFolders.push_back(*dataHome);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') dataFolders.emplace_back(folder);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    for (const auto& folder : dataFolders) {
        const auto candidate = platform::JoinPath(folder, relative);
        const auto st = platform::StatPathFollow(candidate);
        if (st && st->isRegular) return candidate;
    }
    return std::nullopt;
}

bool MarkFolder(const std::string& folder, int kind) {
    if (!platform::IsDirectory(folder)) return false;
    const auto icon = FolderIconFile(kind);
    return icon && platform::SetFolderCustomIcon(folder, *icon);
}

bool UnmarkFolder(const std::string& folder) {
    const auto icon = platform::GetFolderCustomIcon(folder);
    if (!icon) return false;
    const auto name = std::string_view(*icon).substr(icon->rfind('/') + 1);
    if (name != kWorkingFolderIcon && name != kExchangeFolderIcon) return false;
    return platform::ClearFolderCustomIcon(folder);
}

int CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                        const std::vector<ShareFolders>& existing) {
    if (first.empty()) return kFolderNotAvailable;
    if (IsRootPath(first)) return kFolderIsRoot;
    if (second) {
        if (IsRootPath(*second)) return kFolderIsRoot;
        if (!ArePathsDisjoint(*second, first)) return kFoldersOverlap;
    }
    for (const auto& [working, exchange] : existing) {
        if (!ArePathsDisjoint(exchange, first) || !ArePathsDisjoint(working, first)) return kFoldersOverlap;
        if (second && (!ArePathsDisjoint(exchange, *second) || !ArePathsDisjoint(working, *second)))
            return kFoldersOverlap;
    }
    if (!platform::FolderChangeWatch::CanWatch(first)) return kFolderNotWatchable;
    if (!second) return kFoldersFit;

    bool created = false;
    if (!platform::StatPath(*second)) {
        if (::mkdir(second->c_str(), 0777) != 0) return kFolderNotAvailable;
        created = true;
    }
    if (platform::FolderChangeWatch::CanWatch(*second)) return kFoldersFit;
    if (created) ::rmdir(second->c_str());
    return kFolderNotWatchable;
}

}  // namespace quorvane
