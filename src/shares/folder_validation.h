#pragma once
// Checks that decide whether two folders may become a share, the naming of a share's second
// folder, and the marking of share folders with their own icon in the file manager.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Results of CheckNewPairFolders.
enum FolderCheckCode : int {
    kFoldersFit = 0,          // both folders may be used
    kFoldersOverlap = 1,      // they overlap each other or a folder of an existing share
    kFolderIsRoot = 2,        // "/" or a path of 3 characters or fewer
    kFolderNotWatchable = 3,  // changes in the folder cannot be watched
    kFolderNotAvailable = 4,  // no first folder, or the second could not be created
    kFolderHoldsOtherFiles = 5,  // an existing exchange folder holds files that are not encrypted
};

// Folder marking kinds for MarkFolder.
enum FolderMarkKind : int {
    kMarkWorkingFolder = 1,
    kMarkExchangeFolder = 2,
};

// Working folder and exchange folder of one existing share.
using ShareFolders = std::pair<std::string, std::string>;

// False when `a` is empty, or when the two paths are the same folder or one lies inside the
// other, compared without regard to (ASCII) case, with '/' as separator. Trailing separators
// do not count, and the root "/" overlaps every path.
bool ArePathsDisjoint(std::string_view a, std::string_view b);

// True for a name (or path) that ends with ".encrypted" (at least 10 characters) or with
// ".exchange" (at least 9 characters), compared with regard to case.
bool IsExchangeFolderName(std::string_view name);

struct ExchangeFolderSearch {
    int count = 0;
    std::string lastPath;  // the folder found last; empty when none
};
// Folders named "*.exchange" (any case) directly in `folder`, and the same way inside each of
// them, nested ones counted before their parent. Files and symbolic links are not counted or
// followed.
ExchangeFolderSearch FindExchangeFolders(const std::string& folder);

// What an existing folder holds, as far as serving as an exchange folder goes.
struct ExchangeContents {
    bool onlyEncrypted = true;  // nothing but encrypted files and names that folder walks leave out
    bool unreadable = false;    // `firstOther` is a folder that could not be read
    std::string firstOther;     // the first other entry found, relative to the folder ("": the folder itself)
};
// Walks `folder` until the first entry that an exchange folder would not hold: a file (or link,
// device and the like) whose name neither ends with ".encrypted" nor is left out by the folder
// walks. Folders are entered, except the cloud clients' own; links are not followed. The walk
// stops at the first such entry, so it reads each entry at most once.
ExchangeContents CheckExchangeContents(const std::string& folder);

// The counterpart naming rule: `first` is the folder picked first (an exchange folder when
// `firstIsExchange`), `location` the folder picked to hold the other one. The other folder is
// location + '/' + the last name of `first`, cut at ".exchange" for a working folder, or with
// ".exchange" appended for an exchange folder. A location that ends with '/' (such as "/")
// gets no second separator.
std::string GetSharedFolderPath(const std::string& first, bool firstIsExchange, const std::string& location);
std::string GetExchangeFolderPath(const std::string& first, bool firstIsExchange, const std::string& location);

// Where a new exchange folder is proposed: the first existing folder of the documents folder's
// "Dropbox" and "Google Drive", then ~/Dropbox, ~/Nextcloud and ~/Sync; nullopt for none.
std::optional<std::string> GetCloudSyncFolder();

// The icon file shown for a marked folder of `kind`: "quorvane-shared-folder.svg" or
// "quorvane-exchange-folder.svg" of the hicolor theme's scalable/places, looked up in the share
// folder beside the program (<program folder>/../share), then in $XDG_DATA_HOME and
// $XDG_DATA_DIRS. nullopt when it is installed nowhere.
std::optional<std::string> FolderIconFile(int kind);

// Gives `folder` the icon of `kind` (a FolderMarkKind) in the desktop's folder metadata, which
// file managers show. No file is written into the folder. Callers ignore the result: a share
// works without its marking, and without the desktop's metadata store (no session bus) nothing
// is done.
bool MarkFolder(const std::string& folder, int kind);
// Takes the icon MarkFolder gave away again; a custom icon of the user's own stays. True when
// one of ours was removed.
bool UnmarkFolder(const std::string& folder);

// Whether `first` and `second` (nullopt: not yet chosen) may become a new share beside the
// shares whose folders are `existing`; a FolderCheckCode. The exchange folder is `second`, or
// `first` when `firstIsExchange`. An existing exchange folder must be empty, have a name ending
// with ".exchange", or hold nothing but encrypted files (CheckExchangeContents): any other folder,
// such as a whole cloud folder, is refused with kFolderHoldsOtherFiles. A missing `second` is created (its
// last component only) and stays when the result is kFoldersFit; it is removed again when it
// cannot be watched. The caller copies `existing` under its own lock; this function takes none
// and may take a while (the watch test walks the folder trees).
int CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                        const std::vector<ShareFolders>& existing, bool firstIsExchange = false);

// The folder that a result of CheckNewPairFolders other than kFoldersFit is about, and why, in
// words for a message. `firstRole` and `secondRole` name the folders ("working folder").
struct FolderCheckProblem {
    bool aboutFirst = true;  // the folder at fault is `first`, else `second`
    std::string folder;
    std::string role;
    std::string reason;  // such as "it lies inside the working folder /home/a"
};
// Asked after CheckNewPairFolders gave `code`, with the same folders: the rules stay there; this
// looks again only to say which folder broke which of them.
FolderCheckProblem ExplainFolderCheck(int code, const std::string& first, const std::optional<std::string>& second,
                                      const std::vector<ShareFolders>& existing, const std::string& firstRole,
                                      const std::string& secondRole, bool firstIsExchange = false);
// "cannot use FOLDER as the ROLE: REASON".
std::string FolderProblemText(const std::string& folder, const std::string& role, const std::string& reason);
std::string FolderProblemText(const FolderCheckProblem& problem);

}  // namespace quorvane
