#pragma once
// A share: a working folder paired with an exchange folder, its password, name and id, and the
// run-time state that the watcher, the pair service and the tasks keep about it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/interrupted.h"
#include "sync/scan_scope.h"

namespace quorvane {

class CFilesList;
struct JournalPlacement;
// The change watcher of one pair (defined with the folder watcher).
class PairWatcher;
// Ends a pair's watcher; defined where PairWatcher is, so that Pair needs only its declaration.
struct PairWatcherDeleter {
    void operator()(PairWatcher* watcher) const;
};

class Pair : public std::enable_shared_from_this<Pair> {
  public:
    // Built from user input: id -1 until the pair service adds it. An empty share name is derived
    // from the working folder (its last path element).
    Pair(std::string workingFolder, std::string exchangeFolder, std::string password, std::string shareName = {});
    // Built from a stored record; no share name (a record of the first version) derives it as above.
    Pair(std::int32_t id, std::int32_t reserved, std::int32_t scanPriority, std::int32_t syncPriority,
         std::string workingFolder, std::string exchangeFolder, std::string password,
         std::optional<std::string> shareName);
    // Stops the watcher.
    ~Pair();
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // The share name for a working folder: the text after its last '/', or the whole path.
    static std::string DeriveShareName(const std::string& workingFolder);

    // The pair's file list, created and loaded (LoadList with the pair's id) by the first call; every
    // call returns the same list, also when two threads ask first at the same time, except that a
    // list whose load failed is loaded anew. `interrupter` governs only such a load. Callers keep the
    // list alive while they use it.
    std::shared_ptr<CFilesList> GetFilesList(const IInterrupted* interrupter);
    // True when the file a copy was about to place (device and inode) is at its place below the
    // pair's root, reached without following a link.
    bool IsPlaced(const JournalPlacement& placed) const;
    // The list when a first GetFilesList has created it, else null (nothing is loaded).
    std::shared_ptr<CFilesList> GetLoadedFilesList() const;

    // A copy: tasks read the password while a password prompt may replace it.
    std::string GetPassword() const;
    // Replaces the password and tells the pair service (through the hook below) that a pair changed,
    // so the list is saved at the latest when the service ends.
    void SetPassword(const std::string& password);
    // Called by every SetPassword (process-wide; set by the pair service).
    static void SetPasswordChangedHook(std::function<void()> hook);

    // True when the exchange folder and then the working folder exist and are directories.
    bool IsAvailable() const;
    // True: stops the watcher. False while suspended: starts it again. Then stores the value.
    void SetSuspended(bool suspended);
    // Why the share is suspended, in words the user can act on; empty when a folder is simply
    // missing (the usual message says enough) or the share is not suspended.
    std::string GetSuspendReason() const;
    void SetSuspendReason(std::string reason);
    // The text that told the user why the deletion guard held the share (empty when not held).
    // The folders that changed since a scan last took them (see ScanScope): the watcher adds what
    // it saw before it counts the change, a scan for changes takes them before it walks, and a
    // scan that leaves work unfinished gives back the folders of that work.
    void AddToScanScope(const ScanScope& scope);
    ScanScope TakeScanScope();
    // A scan of the whole share settled now; and the time since the last one (since the pair was
    // made when none has yet).
    void NoteWholeScan();
    std::chrono::steady_clock::duration SinceWholeScan() const;

    std::string GetHeldText() const;
    void SetHeldText(std::string text);
    // The text that told the user that the share's list of versions could not be read (empty when
    // none stands).
    std::string GetListProblemText() const;
    void SetListProblemText(std::string text);

    // The watcher (its bodies come with the folder watcher): StartWatching does nothing while the pair
    // still holds a watcher; StopChangeWathcing ends the watcher and clears it.
    void StartWatching();
    void StopChangeWathcing();

    // Stored fields. The id is set by the pair service when it adds the pair, before anyone else sees it.
    std::int32_t m_id = -1;
    const std::string m_workingFolder;
    const std::string m_exchangeFolder;
    const std::string m_shareName;
    std::int32_t m_reserved = 10;      // stored and loaded; nothing else uses it
    std::int32_t m_scanPriority = -1;  // stored and loaded; scans carry their own priority
    std::int32_t m_syncPriority = -1;  // thread priority of the pair's encrypt and decrypt tasks

    // Run-time state, written by one thread and read by others.
    std::atomic<bool> m_dirty{false};
    // Counts the changes the watcher noticed: a scan that began before the last one must not call
    // the share clean, since its listings may not hold that change.
    std::atomic<std::uint64_t> m_changesNoticed{0};
    std::atomic<bool> m_keepWatching{true};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_watchable{false};
    // Set by the watcher when it cannot see every change (a folder on a FUSE file system, or more
    // folders than its watch budget): the share is rescanned periodically as well.
    std::atomic<bool> m_missesChanges{false};
    // The last scan would have deleted most of a share's files (or replaced them with older
    // versions) and left those files as they were; everything else of the share goes on. The held
    // files wait for the user's confirmation.
    std::atomic<bool> m_held{false};
    // The user confirmed the deletions: the next scan that decides goes past the guard, once.
    std::atomic<bool> m_deletionsConfirmed{false};
    // The user asked for the held deletions to be undone: the next scan that decides copies those
    // files back to the side that lacks them instead, once.
    std::atomic<bool> m_restoreHeld{false};
    // While held: how many files the held scan would have deleted from each folder.
    std::atomic<std::size_t> m_heldFromWorking{0};
    std::atomic<std::size_t> m_heldFromExchange{0};
    // How far this run got with a re-encryption that the share owes after a password change: none
    // started yet, under way (a password-change scan handed out its copies), or an encryption
    // failed (only a full scan tries again, so that a file that keeps failing does not make every
    // scan encrypt the whole share anew).
    enum class Reencryption { NotStarted, UnderWay, Failed };
    std::atomic<Reencryption> m_reencryption{Reencryption::NotStarted};

    // The pair's watcher; it owns the watcher thread and its handles.
    std::unique_ptr<PairWatcher, PairWatcherDeleter> m_watcher;

  private:
    std::mutex m_scopeMutex;
    ScanScope m_scanScope;
    std::atomic<std::chrono::steady_clock::rep> m_wholeScanTime{
        std::chrono::steady_clock::now().time_since_epoch().count()};

    mutable std::mutex m_textMutex;
    std::string m_suspendReason;
    std::string m_heldText;
    std::string m_listProblemText;

    mutable std::mutex m_passwordMutex;
    std::string m_password;

    mutable std::mutex m_filesListMutex;
    std::shared_ptr<CFilesList> m_pFilesList;
};

}  // namespace quorvane
