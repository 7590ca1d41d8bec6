#pragma once
// Names between the two folders of a share, names that are never share content, dated backup
// copies, and paths shortened for display. Paths use '/'.
#include <array>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/beneath.h"

namespace quorvane {

// Appended to a working file's path to give its exchange path; compared case-sensitively.
inline constexpr std::string_view kEncryptedSuffix = ".encrypted";

// File names (the last path element) that folder scans skip; compared case-sensitively.
inline constexpr std::array<std::string_view, 4> IgnoredFileNames = {"desktop.ini", "Thumbs.db", ".DS_Store",
                                                                     "._.DS_Store"};

// True when the last element of `fileName` (a name or a path) is one of IgnoredFileNames.
bool IsIgnoredFileName(std::string_view fileName);

// The cloud clients' own files and folders (their temporaries and metadata), which are not the
// user's: patterns where '*' stands for any run of characters, compared case-sensitively.
inline constexpr std::array<std::string_view, 10> CloudClientNames = {
    ".syncthing.*.tmp", "~syncthing~*.tmp", ".stfolder",         ".stignore", ".stversions",  // Syncthing
    ".dropbox",         ".dropbox.cache",                                                     // Dropbox
    ".sync_*.db*",      "._sync_*.db*",     ".owncloudsync.log",                              // Nextcloud, ownCloud
};
// Nextcloud's and ownCloud's download temporaries: ".NAME.~HEX" (a '.', a name, ".~", hex digits).
bool IsCloudDownloadTemporaryName(std::string_view name);

// True when the own name (the last path element) of a file or folder is a cloud client's: it
// matches the table, or does so without a trailing ".encrypted". Both folder walks leave such
// names out (folders without descending), so a name is left out on both sides alike: folders
// have the same name on both sides, and a file's exchange name is its working name with
// ".encrypted", which this rule treats as the working name.
bool IsCloudClientName(std::string_view name);

// True when the folder walks never reach `path` (relative, '/'-separated): one of its elements is a
// cloud client's name, which the walks leave out without descending. A walk of the whole share asks
// it of each name it meets, a walk of some folders of each folder it is given, so that a change
// reported inside a cloud client's folder makes no walk enter it.
bool IsOutsideWalks(std::string_view path);

// True when the folder walks leave a file of this name out of a share: an engine temporary, one
// of IgnoredFileNames or a cloud client's file. An exchange file whose working name is left out
// cannot be synchronised: its copy would never be seen in the working folder.
bool IsLeftOutByWalks(std::string_view fileName);

// Why the exchange path of `workingPath` (a relative working path) could not be stored on Windows
// (a character among \ : * ? " < > | or a control character, a name ending in a dot or a blank, a
// device name such as "aux" or "com1.txt", a path longer than 200 characters below the exchange
// folder), worded to follow "it"; nullopt when it could.
std::optional<std::string> WindowsNameProblem(std::string_view workingPath);

// `name` as Windows compares names: two names with the same result are one name there. Folds the
// letters of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic to lower case; other characters
// stay as they are.
std::string FoldCaseForWindows(std::string_view name);

// The exchange name of a working name; false (and a DEBUG line) when the name contains
// ".encrypted" anywhere, which would make the mapping ambiguous.
[[nodiscard]] bool GetEncryptedFileName(std::string_view workingName, std::string& encryptedName);
// The working name of an exchange name; false (and a DEBUG line) unless it ends in ".encrypted".
[[nodiscard]] bool GetWorkingFileName(std::string& workingName, std::string_view encryptedName);

// The backup path of `path` for a copy made at `localTime`: the stamp "-YYYY-MM-DD_hh-mm-ss"
// goes before the extension of the file's own name (before ".encrypted" and the extension
// ahead of it), or at the end of a name without a dot.
std::string MakeBackupPath(std::string_view path, const std::tm& localTime);

// Copies the file to its backup path for the current local time, never overwriting anything;
// the copy keeps the file's last-write time and mode. The file and its backup are reached below
// the root without following a link. On failure logs, tells the user ("CreateBakFile.err") and
// returns false. `backupPath`, when given, receives the backup path.
[[nodiscard]] bool CreateBakFile(const platform::RootedPath& file, std::string* backupPath = nullptr);
// The same at a given local time.
[[nodiscard]] bool CreateBakFile(const platform::RootedPath& file, const std::tm& localTime, std::string* backupPath);

// `path` shortened for display to at most `maxLength` characters (code points): "..." and
// the longest tail that starts at a '/' and fits, else "..." and the last characters.
std::string ShortenPath(std::string_view path, std::size_t maxLength);

}  // namespace quorvane
