/*
 * Decides whether two folders may become a share, explains refusals, names the counterpart folder
 * and handles the folder icons. Paths are compared as text after trimming trailing separators,
 * ignoring ASCII case, so nothing on disk is touched until the path rules have passed.
 * CheckNewPairFolders applies the rules in a fixed order and returns at the first one broken.
 * ExplainFolderCheck takes that code with the same arguments and repeats the tests to find the
 * folder at fault and word the reason. The functions share no state, so an explanation describes
 * the disk as it is when asked.
 */
#include "shares/folder_validation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crypto/file_naming.h"
#include "platform/app_paths.h"
#include "platform/file_system.h"
#include "platform/folder_change_watch.h"
#include "platform/folder_metadata.h"

namespace quorvane {
namespace {

constexpr std::string_view kExchangeSuffix = ".exchange";
constexpr std::string_view kIconFolder = "icons/hicolor/scalable/places";
constexpr std::string_view kWorkingFolderIcon = "quorvane-shared-folder.svg";
constexpr std::string_view kExchangeFolderIcon = "quorvane-exchange-folder.svg";

// Works on single bytes whatever the locale is. Bytes outside A-Z pass unchanged, so accented
// letters in UTF-8 names still differ by case.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes must match first: std::equal is given only the start of `b` and would read past its
// end if `b` were shorter.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The size test comes before the subtraction, which would wrap around for a text shorter than the
// suffix. A text equal to the suffix matches.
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
    // The separator test keeps siblings apart: with the prefix "/home/a" (7 characters),
    // "/home/a/b" has '/' at index 7 and lies inside, while "/home/ab" has 'b' there and does not.
    // The size test has to come first, as it makes that index valid.
    return longer.size() > prefix.size() && longer[prefix.size()] == '/' &&
           EqualsIgnoringCase(longer.substr(0, prefix.size()), prefix);
}

// The last name of a path, trailing separators aside (the whole text when it has no '/').
std::string_view LastName(std::string_view path) {
    // "/home/a/" gives "a"; the root trims to nothing and gives an empty name.
    const std::string_view trimmed = TrimTrailingSeparators(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// A whole file system rather than one folder: "/" and anything of 3 characters or fewer.
bool IsRootPath(const std::string& path) { return path.size() <= 3 || TrimTrailingSeparators(path).empty(); }

// Some file systems leave the type out of the listing (DT_UNKNOWN), and only then is the entry
// looked up by its path. A symbolic link is reported as DT_LNK and so is turned down without a
// lookup.
bool IsFolderNoFollow(const std::string& parent, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    const auto st = platform::StatPath(platform::JoinPath(parent, entry.d_name));
    return st && st->isDirectory;
}

// Adds to `result` instead of returning a value, so that the count runs on through the recursion.
// A folder that cannot be opened adds nothing. The names are collected and the listing closed
// before going deeper, so only one directory stream is open at a time, however deep the nesting.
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
        // Names that differ only by case are equal once lowered. The byte comparison then decides
        // between them, so the order never depends on the listing.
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
        // With "a.exchange" holding "b.exchange", the inner call counts b first and then a is
        // counted here: count is 2 and lastPath is a's path. The last path is therefore that of a
        // folder directly in the one searched first, never of a nested one.
        SearchExchangeFolders(path, result);  // nested ones first
        ++result->count;
        result->lastPath = path;
    }
}

// How the folder `a` stands to the folder `b`, for messages.
enum class Relation { Apart, Same, Inside, Holds };

// Same is tested first, so that two roots count as the same folder. An empty trimmed path is the
// root, which holds every other path: "/home/a" against "/" gives Inside, and the other way round
// Holds.
Relation RelationOf(std::string_view a, std::string_view b) {
    const std::string_view ta = TrimTrailingSeparators(a);
    const std::string_view tb = TrimTrailingSeparators(b);
    if (EqualsIgnoringCase(ta, tb)) return Relation::Same;
    if (tb.empty() || IsInside(ta, tb)) return Relation::Inside;
    if (ta.empty() || IsInside(tb, ta)) return Relation::Holds;
    return Relation::Apart;
}

// "it lies inside the working folder /home/a" and the like; empty when the two are apart.
std::string OverlapReason(std::string_view folder, const std::string& other, const std::string& otherRole) {
    switch (RelationOf(folder, other)) {
        case Relation::Same:
            return "it is the same folder as the " + otherRole + " " + other;
        case Relation::Inside:
            return "it lies inside the " + otherRole + " " + other;
        case Relation::Holds:
            return "it holds the " + otherRole + " " + other;
        case Relation::Apart:
            break;
    }
    return {};
}

// The first overlap of `folder` with a folder of an existing share, in the order the rules check.
std::string OverlapWithShares(const std::string& folder, const std::vector<ShareFolders>& existing) {
    for (const auto& [working, exchange] : existing) {
        // The exchange folder is compared before the working folder, as in CheckNewPairFolders.
        // Pointers are paired with the roles so that the path strings are not copied.
        for (const auto& [other, role] : {std::pair{&exchange, "exchange folder of another share"},
                                          std::pair{&working, "working folder of another share"}}) {
            if (auto reason = OverlapReason(folder, *other, role); !reason.empty()) return reason;
        }
    }
    return {};
}

std::string RootReason(const std::string& path) {
    if (TrimTrailingSeparators(path).empty()) return "it is the root folder, which holds the whole system";
    return "a path of 3 characters or fewer names a whole disk rather than one folder";
}

// Tries to set up a watch again just to learn the error, since the check's code says only that
// watching failed. When the attempt succeeds this time there is no error to quote, and a general
// wording is used.
std::string WatchReason(const std::string& folder) {
    platform::FolderWatchFailure failure;
    if (platform::FolderChangeWatch::Create({folder}, &failure)) return "its changes cannot be watched";
    switch (failure.error) {
        case platform::FolderWatchError::RootMissing:
        case platform::FolderWatchError::RootGone:
            return "it does not exist";
        case platform::FolderWatchError::RootNotFolder:
            return "it is not a folder";
        case platform::FolderWatchError::RemoteFileSystem:
            return "it lies on a network file system, which is not supported: changes made there by other computers "
                   "raise no notice";
        case platform::FolderWatchError::WatchLimitReached:
            return "the system's limit of watched folders is reached (" + failure.message +
                   "); raise fs.inotify.max_user_watches or fs.inotify.max_user_instances";
        default:
            return "its changes cannot be watched (" + failure.message + ")";
    }
}

// Why a missing folder could not be made.
std::string CreateReason(const std::string& folder) {
    const std::string parent = platform::ParentPath(folder);
    const auto st = platform::StatPathFollow(parent);
    if (!st) return "it does not exist, nor does the folder " + parent + " that would hold it";
    if (!st->isDirectory) return "it cannot be created: " + parent + " is not a folder";
    struct statvfs fs {};
    // Asked before access(), which also fails for writing on a read-only file system and would
    // lead to the less exact "not writable".
    if (::statvfs(parent.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
        return "it cannot be created: " + parent + " lies on a read-only file system";
    if (::access(parent.c_str(), W_OK) != 0) return "it cannot be created: the folder " + parent + " is not writable";
    return "it does not exist and cannot be created in " + parent;
}

// The folder that CheckNewPairFolders treats as the exchange folder; nullopt when none is chosen yet.
std::optional<std::string> ExchangeFolderOf(const std::string& first, const std::optional<std::string>& second,
                                            bool firstIsExchange) {
    if (firstIsExchange) return first;
    return second;
}

// An existing exchange folder that may not serve: its name does not say it is one, and it holds
// something other than encrypted files.
bool HoldsOtherFiles(const std::string& exchange) {
    // The name alone is enough here, in any case of letters, so a folder called "Docs.exchange" is
    // accepted without being read. Other folders are walked, and one that cannot be read counts as
    // holding other files.
    if (EndsWithIgnoringCase(TrimTrailingSeparators(exchange), kExchangeSuffix)) return false;
    const auto st = platform::StatPathFollow(exchange);
    if (!st || !st->isDirectory) return false;  // missing or not a folder: the other rules say so
    return !CheckExchangeContents(exchange).onlyEncrypted;
}

// Opens the folder `name` in `parentFd` for listing, refusing a link in its place.
DIR* OpenFolderBeneath(int parentFd, const char* name) {
    // Opening relative to the parent's descriptor keeps the walk in the folder being listed even
    // if a path above it is renamed meanwhile. O_NOFOLLOW also refuses an entry replaced by a link
    // after it was listed.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; after a
    // failure it is still ours to close.
    if (dir == nullptr) ::close(fd);
    return dir;
}

bool IsFolderEntry(int parentFd, const dirent& entry) {
    // Only an unknown type costs an fstatat. If that fails the entry counts as no folder, and the
    // caller judges it by its name like a file.
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(parentFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::string ContentsReason(const std::string& exchange, const std::optional<std::string>& working) {
    // Walks the folder again to get the name of the offending entry, which the check's code does
    // not carry. An empty `firstOther` with `unreadable` set means the folder itself, hence "it".
    const ExchangeContents contents = CheckExchangeContents(exchange);
    std::string reason =
        contents.unreadable
            ? (contents.firstOther.empty() ? std::string("it") : "its folder " + contents.firstOther) +
                  " cannot be read, so it cannot be told to hold nothing but encrypted files"
            : "it holds " + contents.firstOther +
                  ", which is not encrypted: an existing folder serves as an exchange folder only when it is empty "
                  "or holds nothing but encrypted files (\".encrypted\"), since every other file in it would be "
                  "reported as not encrypted and no other computer would look there for new files";
    reason += ". Pick an empty folder or one whose name ends with \".exchange\"";
    // For the exchange folder /home/a/Dropbox and the working folder /home/a/Docs this proposes
    // /home/a/Dropbox/Docs.exchange.
    if (working) reason += ", such as " + platform::JoinPath(exchange, std::string(LastName(*working)) + ".exchange");
    return reason;
}

}  // namespace

// Gives the same answer with the arguments swapped. "/home/a" and "/home/ab" are disjoint;
// "/home/a/" and "/HOME/A/b" are not.
bool ArePathsDisjoint(std::string_view a, std::string_view b) {
    if (a.empty()) return false;
    const std::string_view ta = TrimTrailingSeparators(a);
    const std::string_view tb = TrimTrailingSeparators(b);
    if (ta.empty() || tb.empty()) return false;  // the root holds everything
    if (EqualsIgnoringCase(ta, tb)) return false;
    if (IsInside(ta, tb) || IsInside(tb, ta)) return false;
    return true;
}

// Stricter about case than FindExchangeFolders: "Docs.EXCHANGE" is counted there but gives false
// here.
bool IsExchangeFolderName(std::string_view name) {
    return (name.size() >= kEncryptedSuffix.size() && name.ends_with(kEncryptedSuffix)) ||
           (name.size() >= kExchangeSuffix.size() && name.ends_with(kExchangeSuffix));
}

// Goes depth first with a stack of open folders instead of recursion. Each level keeps its stream
// open, so the parent's listing carries on where it stopped once a subfolder is done; the number
// of open descriptors grows with the depth of the tree.
ExchangeContents CheckExchangeContents(const std::string& folder) {
    ExchangeContents result;
    struct Open {
        DIR* dir;
        std::string relative;
    };
    std::vector<Open> stack;
    // The one way out before the walk is complete: it records the finding and closes every stream
    // still on the stack. `relative` is taken by value because a caller passes a string that lives
    // in the stack cleared here.
    const auto stop = [&](std::string relative, bool unreadable) {
        result.onlyEncrypted = false;
        result.unreadable = unreadable;
        result.firstOther = std::move(relative);
        for (Open& open : stack) ::closedir(open.dir);
        stack.clear();
        return result;
    };
    DIR* root = ::opendir(folder.c_str());
    if (root == nullptr) return stop({}, true);
    stack.push_back({root, {}});
    while (!stack.empty()) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It must be cleared before each call, since the calls made in between may have set it.
        errno = 0;
        const dirent* entry = ::readdir(stack.back().dir);
        if (entry == nullptr) {
            // A listing broken off halfway counts as unreadable: the entries not seen could be
            // anything.
            if (errno != 0) return stop(stack.back().relative, true);
            ::closedir(stack.back().dir);
            stack.pop_back();
            continue;
        }
        // This view points into the stream's own entry, which the next readdir on that stream may
        // overwrite. What has to last longer is copied into `relative`.
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // The cloud clients' own files and folders are theirs, not the share's: not entered.
        if (IsCloudClientName(name)) continue;
        std::string relative = stack.back().relative.empty() ? std::string(name)
                                                             : stack.back().relative + "/" + std::string(name);
        const int parentFd = ::dirfd(stack.back().dir);
        if (IsFolderEntry(parentFd, *entry)) {
            DIR* sub = OpenFolderBeneath(parentFd, entry->d_name);
            if (sub == nullptr) return stop(std::move(relative), true);
            // The next round reads from this folder. Its stream now belongs to the stack and is
            // closed either when its listing ends or by `stop`.
            stack.push_back({sub, std::move(relative)});
            continue;
        }
        // The name must be longer than the suffix, so a file called just ".encrypted" does not
        // count as an encrypted one. It passes only if the folder walks leave that name out.
        const bool encrypted = name.size() > kEncryptedSuffix.size() && name.ends_with(kEncryptedSuffix);
        if (!encrypted && !IsLeftOutByWalks(name)) return stop(std::move(relative), false);
    }
    return result;
}

ExchangeFolderSearch FindExchangeFolders(const std::string& folder) {
    ExchangeFolderSearch result;
    if (!folder.empty()) SearchExchangeFolders(folder, &result);
    return result;
}

std::string GetSharedFolderPath(const std::string& first, bool firstIsExchange, const std::string& location) {
    if (!firstIsExchange) return first;
    std::string_view name = LastName(first);
    // Cuts at the first ".exchange", with regard to case: "Docs.exchange" gives "Docs", and
    // "Docs.exchange.old" gives "Docs" too. A name without it is kept whole.
    if (const auto cut = name.find(kExchangeSuffix); cut != std::string_view::npos) name = name.substr(0, cut);
    return platform::JoinPath(location, name);
}

std::string GetExchangeFolderPath(const std::string& first, bool firstIsExchange, const std::string& location) {
    if (firstIsExchange) return first;
    // "/home/a/Docs/" with the location "/home/a/Dropbox" gives "/home/a/Dropbox/Docs.exchange".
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
    // The order of the list is the order of preference; the first folder that exists wins.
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
    // An unset and an empty variable both fall back to the default folders that the XDG base
    // directory specification names.
    std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        // Empty and relative entries are skipped: "/a::b:/c" adds "/a" and "/c".
        if (!folder.empty() && folder.front() == '/') dataFolders.emplace_back(folder);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    for (const auto& folder : dataFolders) {
        const auto candidate = platform::JoinPath(folder, relative);
        const auto st = platform::StatPathFollow(candidate);
        // Links are followed, so an icon installed as a link to a regular file is found as well.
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
    // Compares the file name only, so the icon is recognised whichever data folder it was found in
    // when the folder was marked. Without a '/', rfind gives npos, and adding 1 wraps to 0, which
    // keeps the whole text.
    const auto name = std::string_view(*icon).substr(icon->rfind('/') + 1);
    if (name != kWorkingFolderIcon && name != kExchangeFolderIcon) return false;
    return platform::ClearFolderCustomIcon(folder);
}

// Rules that need only the paths run first, then those that read the disk, and the one step that
// changes it comes last. A pair refused by an earlier rule therefore leaves no new folder behind.
// ExplainFolderCheck relies on this order when it looks for the folder at fault, so change the two
// together.
int CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                        const std::vector<ShareFolders>& existing, bool firstIsExchange) {
    // Has to precede the root test, which would take an empty path for a root because it is
    // shorter than 4 characters.
    if (first.empty()) return kFolderNotAvailable;
    if (IsRootPath(first)) return kFolderIsRoot;
    if (second) {
        if (IsRootPath(*second)) return kFolderIsRoot;
        if (!ArePathsDisjoint(*second, first)) return kFoldersOverlap;
    }
    // Both folders are held against both folders of every share. A share with an empty path in the
    // list overlaps everything, as ArePathsDisjoint is false for an empty first argument.
    for (const auto& [working, exchange] : existing) {
        if (!ArePathsDisjoint(exchange, first) || !ArePathsDisjoint(working, first)) return kFoldersOverlap;
        if (second && (!ArePathsDisjoint(exchange, *second) || !ArePathsDisjoint(working, *second)))
            return kFoldersOverlap;
    }
    if (!platform::FolderChangeWatch::CanWatch(first)) return kFolderNotWatchable;
    if (const auto exchange = ExchangeFolderOf(first, second, firstIsExchange); exchange && HoldsOtherFiles(*exchange))
        return kFolderHoldsOtherFiles;
    if (!second) return kFoldersFit;

    // Remembers whether the folder was made here, so that one the user already had is never
    // removed below.
    bool created = false;
    if (!platform::StatPath(*second)) {
        // The umask narrows this mode as usual. A missing parent makes the call fail, since only
        // the last component is created.
        if (::mkdir(second->c_str(), 0777) != 0) return kFolderNotAvailable;
        created = true;
    }
    if (platform::FolderChangeWatch::CanWatch(*second)) return kFoldersFit;
    // rmdir removes only an empty folder, so anything put there in the meantime is kept.
    if (created) ::rmdir(second->c_str());
    return kFolderNotWatchable;
}

FolderCheckProblem ExplainFolderCheck(int code, const std::string& first, const std::optional<std::string>& second,
                                      const std::vector<ShareFolders>& existing, const std::string& firstRole,
                                      const std::string& secondRole, bool firstIsExchange) {
    // Starts out blaming `first`; the cases below call blameSecond where the other folder is at
    // fault. It must run before problem.folder is used for the reason, or the text would describe
    // the wrong folder.
    FolderCheckProblem problem{true, first, firstRole, {}};
    const auto blameSecond = [&] {
        problem.aboutFirst = false;
        problem.folder = second.value_or("");
        problem.role = secondRole;
    };
    switch (code) {
        case kFolderNotAvailable:
            if (first.empty()) {
                problem.reason = "no folder was given";
            } else {
                // With a first folder given, this code can only come from the failed mkdir of the
                // second.
                blameSecond();
                problem.reason = CreateReason(problem.folder);
            }
            break;
        case kFolderIsRoot:
            if (!IsRootPath(first) && second) blameSecond();
            problem.reason = RootReason(problem.folder);
            break;
        case kFoldersOverlap:
            // The overlap within the pair is looked for first, as in the check, and is worded from
            // the second folder's side: "it lies inside the working folder /home/a".
            if (second) {
                if (auto reason = OverlapReason(*second, first, firstRole); !reason.empty()) {
                    blameSecond();
                    problem.reason = std::move(reason);
                    break;
                }
            }
            problem.reason = OverlapWithShares(first, existing);
            if (problem.reason.empty() && second) {
                blameSecond();
                problem.reason = OverlapWithShares(*second, existing);
            }
            if (problem.reason.empty()) problem.reason = "it overlaps a folder of another share";
            break;
        case kFolderNotWatchable:
            // The check tests the first folder before the second, so if the first can be watched
            // now, the second is taken to be the cause.
            if (second && platform::FolderChangeWatch::CanWatch(first)) {
                blameSecond();
                // A second folder that does not exist at this point was made by the check and
                // removed again, so there is nothing left to try a watch on.
                problem.reason = platform::PathExists(problem.folder)
                                     ? WatchReason(problem.folder)
                                     : "its changes could not be watched once it was created, so it was removed again";
            } else {
                problem.reason = WatchReason(first);
            }
            break;
        case kFolderHoldsOtherFiles:
            if (!firstIsExchange) blameSecond();
            // The folder not blamed is the working folder, and its name goes into the proposed
            // "*.exchange" name. With the exchange folder picked first it may not be chosen yet,
            // and the proposal is then left out.
            problem.reason = ContentsReason(problem.folder, firstIsExchange ? second : std::optional<std::string>(first));
            break;
        default:
            problem.reason = "it cannot be used";
            break;
    }
    return problem;
}

std::string FolderProblemText(const std::string& folder, const std::string& role, const std::string& reason) {
    return "cannot use " + folder + " as the " + role + ": " + reason;
}

std::string FolderProblemText(const FolderCheckProblem& problem) {
    return FolderProblemText(problem.folder, problem.role, problem.reason);
}

}  // namespace quorvane
