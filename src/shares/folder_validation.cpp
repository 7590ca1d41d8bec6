#include "shares/folder_validation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/app_paths.h"
#include "platform/file_system.h"
#include "platform/folder_change_watch.h"

namespace quorvane {
namespace {

constexpr std::string_view kExchangeSuffix = ".exchange";
constexpr std::string_view kEncryptedSuffix = ".encrypted";
constexpr const char* kMarkingFileName = "desktop.ini";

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

std::string DesktopIniContent(int kind, const std::string& executablePath) {
    const bool working = kind == kMarkWorkingFolder;
    std::string content = "[.ShellClassInfo]\r\nIconFile=";
    content += executablePath;
    content += working ? "\r\nIconIndex=-161" : "\r\nIconIndex=-163";
    content += "\r\nInfoTip=";
    content +=
        working ? "This folder is securely shared via Quorvane." : "This is exchange folder with encrypted files";
    content += "\r\n";
    return content;
}

bool MarkFolder(const std::string& folder, int kind) {
    if (kind != kMarkWorkingFolder && kind != kMarkExchangeFolder) return false;
    if (!platform::IsDirectory(folder)) return false;
    const auto executable = platform::ExecutablePath();
    if (!executable) return false;
    // Replaced through a rename: also a read-only file of the user's is replaced, and a
    // symbolic link of that name is replaced rather than written through.
    return platform::WriteFileAtomically(platform::JoinPath(folder, kMarkingFileName),
                                         DesktopIniContent(kind, *executable), 0644);
}

bool UnmarkFolder(const std::string& folder) {
    // Deleting needs no write permission on the file itself, so a read-only one goes as well.
    return !folder.empty() && ::unlink(platform::JoinPath(folder, kMarkingFileName).c_str()) == 0;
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
