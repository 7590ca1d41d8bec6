#pragma once
// Change notification for whole folder trees, built on inotify.
//
// inotify watches single folders, so every folder of each tree gets its own watch. Folders
// that appear later (created, or moved in with everything inside them) are added as their
// events arrive, and the new folder is walked at once so that subfolders made before its
// watch existed are watched too. The watch only says "something under root N changed":
// callers rescan to find out what, so lost details (a queue overflow) cost nothing but a scan.
//
// Reported changes: files and folders created, deleted or renamed (also moved in or out),
// file contents written, and file systems mounted or unmounted below a root (the mount table is
// polled with the events; a mount point counts as a folder created there, and what it shows
// now is watched). Contents are caught by both IN_MODIFY and IN_CLOSE_WRITE:
// IN_MODIFY sees writers that keep a file open for a long time and truncate() calls (the
// kernel merges repeated identical events, so a stream of writes stays cheap), and
// IN_CLOSE_WRITE sees changes made through a writable mmap, which raise no IN_MODIFY.
// A file opened for writing and closed unchanged therefore costs one needless scan, which is
// harmless. A file's attribute change (IN_ATTRIB) is a change of its folder: a last-write time set
// alone (touch, a copy that keeps times) changes what the scan compares, and a mode or owner change
// costs one needless scan. A folder's own attribute changes and reads are not reported. Symbolic
// links inside the trees are never followed; a root given as a link to a folder is watched
// through the link.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane::platform {

// Why a watch could not be set up or stopped working.
enum class FolderWatchError {
    None,
    RootMissing,        // a root does not exist
    RootNotFolder,      // a root is not a folder
    RemoteFileSystem,   // a root lies on a network file system, where changes made elsewhere raise no event
    WatchLimitReached,  // the system's inotify limit (watches per user, or instances per user) was reached
    RootGone,           // a root was deleted, moved away or unmounted while watched
    SystemFailure,      // any other failure of the system
};

// Text for a log line, such as "the watch limit was reached".
const char* FolderWatchErrorText(FolderWatchError error);

struct FolderWatchFailure {
    FolderWatchError error = FolderWatchError::None;
    std::size_t root = 0;  // index of the root concerned, where there is one
    std::string message;   // detail for the log (path, system error text)
};

class FolderChangeWatch {
  public:
    // A folder in which something changed, relative to its root ("" for the root): with its
    // subfolders when a folder itself was created, deleted or moved there (everything below it may
    // be new or gone), else its own files only.
    struct ChangedFolder {
        std::string relative;
        bool withSubfolders = false;
        bool operator==(const ChangedFolder&) const = default;
    };
    // Most folders one report names; past it the report says the whole tree changed.
    static constexpr std::size_t kMostChangedFolders = 4096;

    struct WaitResult {
        enum class Kind { Timeout, Changed, Stopped, Failed };
        Kind kind = Kind::Timeout;
        std::size_t root = 0;  // Changed: index of the root whose tree changed
        // Changed: where. `everything` when the details were lost (a queue overflow, an unmount
        // inside the tree, too many folders): the whole tree must be looked at.
        bool everything = true;
        std::vector<ChangedFolder> folders;
        FolderWatchFailure failure;  // Failed: why
    };

    // Watches each root with its whole subtree. The roots are expected not to overlap.
    // On failure returns nullptr and fills `failure` (when given); nothing is left open.
    static std::unique_ptr<FolderChangeWatch> Create(std::vector<std::string> roots,
                                                     FolderWatchFailure* failure = nullptr);
    // True when `folder` can be watched with its subtree now (it exists, is a local folder,
    // and its whole tree fits under the system's watch limit).
    static bool CanWatch(const std::string& folder);

    ~FolderChangeWatch();
    FolderChangeWatch(const FolderChangeWatch&) = delete;
    FolderChangeWatch& operator=(const FolderChangeWatch&) = delete;

    // Waits until something changed, Stop() was called, the watch failed, or the time-out
    // passed (a negative time-out waits without limit). All events waiting at a wake are read
    // at once, so a burst is one change. When several roots changed, the lowest index is
    // reported and the others by the following calls, which then return at once.
    // A stop or a failure is final: every later call returns it again.
    // Call from one thread at a time.
    WaitResult Wait(std::chrono::milliseconds timeout);

    // Makes a waiting Wait() return Stopped at once, and every later one. Any thread.
    void Stop();

    // The most watches one watch sets for all its roots together: a quarter of the user's inotify
    // watch limit (/proc/sys/fs/inotify/max_user_watches), since every folder costs one and a peer
    // can create any number of folders. Past it the roots stay watched but no further folder
    // is, and BudgetReached() tells the caller to look for changes by rescanning as well.
    static std::size_t WatchBudget();
    // Test seam: the budget of watches made from now on (0: the default again).
    static void SetWatchBudgetOverride(std::size_t budget);
    // True once a folder was left unwatched for the budget (same thread as Wait).
    bool BudgetReached() const { return m_budgetReached; }

    std::size_t RootCount() const { return m_roots.size(); }
    // Number of folders being watched (for tests and diagnostics; same thread as Wait).
    std::size_t WatchCount() const { return m_watches.size(); }

  private:
    struct Watch {
        std::string path;
        std::size_t root = 0;
        bool isRoot = false;
    };

    FolderChangeWatch(std::vector<std::string> roots, int inotifyFd, int stopFd, int mountsFd);

    // Adds a watch on `path` and on every folder below it. False only for failures that
    // make the whole watch unusable (the watch limit, a root that cannot be watched).
    bool AddTree(const std::string& path, std::size_t root, bool isRoot);
    bool AddOne(const std::string& path, std::size_t root, bool isRoot, bool* added);
    void RemoveTree(const std::string& path);
    // Reads every waiting event. False when the watch failed (m_failure set).
    bool Drain();
    bool HandleEvent(int wd, std::uint32_t mask, std::uint32_t cookie, const char* name);
    // Compares the mount points below each root with those seen before; each one that came or went
    // is watched anew and noted as changed with everything below it. False when the watch failed.
    bool FollowMounts();
    void Fail(FolderWatchError error, std::size_t root, std::string message);

    std::vector<std::string> m_roots;
    int m_inotifyFd = -1;
    int m_stopFd = -1;
    int m_mountsFd = -1;  // /proc/self/mountinfo, or -1
    std::atomic<bool> m_stopped{false};
    std::unordered_map<int, Watch> m_watches;
    // What changed below each root since it was last reported.
    struct RootChanges {
        bool any = false;
        bool everything = false;
        std::map<std::string, bool> folders;  // relative folder -> with its subfolders
    };
    void NoteChange(std::size_t root, const std::string& folderPath, bool withSubfolders);
    void NoteEverything(std::size_t root);

    std::vector<RootChanges> m_changed;
    std::vector<std::vector<std::string>> m_mountPoints;  // per root: relative, sorted
    std::size_t m_budget = 0;
    bool m_budgetReached = false;
    bool m_failed = false;
    FolderWatchFailure m_failure;
};

}  // namespace quorvane::platform
