#pragma once
// The pair service: the one way to the shares. It owns the pairs list, serialises every
// operation on it behind one lock, suspends and resumes shares whose folders come and go,
// rescans shares without a working watcher, and offers dirty shares for retry scans.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/interrupted.h"
#include "shares/pair.h"
#include "shares/pairs_list.h"
#include "shares/share_roots.h"

namespace quorvane {

class CFilesList;

// Told after a pair's password changed (the tray rebuilds its menu).
class IPairsUpdateNotification {
  public:
    virtual ~IPairsUpdateNotification() = default;
    virtual void PairsUpdated() = 0;
};

// What GetPairState tells the tray: errors listed (or no such pair), suspended, fine.
enum PairState : int { PairStateActive = 0, PairStateSuspended = 1, PairStateErrors = 2 };

class CPairService {
  public:
    // Loads pairs.list (starting the watchers) unless `load` is false (tests).
    explicit CPairService(bool load = true);
    // Saves the list when a password changed, then drops every pair (stopping their watchers).
    ~CPairService();
    CPairService(const CPairService&) = delete;
    CPairService& operator=(const CPairService&) = delete;

    // The last pair with that id, or null. The pair stays valid for as long as the caller holds it,
    // also when the share is removed meanwhile.
    std::shared_ptr<Pair> GetPairById(int id);
    std::shared_ptr<CFilesList> GetFilesList(int id, const IInterrupted* requester);
    // The ids of the dirty pairs, in list order.
    std::vector<int> GetDirtyPairs();
    bool SetDirtyPair(int id, bool dirty);
    // Stores the password in every pair with that id and saves the list; tells the listener.
    bool SetNewPassword(int id, const std::string& password);
    // A full scan of every pair.
    void SyncAllPairs();
    void PauseContinueAllPairs(bool pause);
    // A pair with id -1 is added (folders checked, id given, list saved, folders marked, watcher
    // started, full scan submitted); any other id replaces the pair with that id and saves. False
    // when nothing changed: bad folders, an unknown id, or a list of shares that cannot be saved.
    bool AddUpdatePair(std::shared_ptr<Pair> pair);
    // Folder checks for a new share (0 fit, 1 overlap, 2 root, 3 not watchable, 4 not available,
    // 5 an existing exchange folder holds other files); the exchange folder is `second`, or `first`
    // when `firstIsExchange`.
    int CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                            bool firstIsExchange = false);
    // False when no share has the id, or when the list of shares cannot be saved (the share stays).
    bool RemovePair(int id);
    bool DeleteListFile(int id);
    int GetPairState(int id);
    // Suspends a share whose folder is missing, is not the share's folder any more (its identity
    // changed) or is empty while the share's list holds files of that side; resumes one whose
    // folders are all right again.
    void CheckPairAvailability(Pair& pair);
    // The cheap check before each action of a scan (a stat per root): suspends a share whose folder
    // is missing or replaced, never resumes one. False when the share is suspended.
    bool CheckPairStillAvailable(Pair& pair);
    // Suspends the share when the root of `side` is empty while the list holds records of that
    // side (a scan calls it when its listing of that side is empty). False when suspended.
    bool CheckRootNotEmpty(Pair& pair, ShareSide side);
    // Mount points below the root of `side` that were remembered and are no longer mounted; mount
    // points seen for the first time are remembered.
    std::vector<std::string> VanishedMounts(Pair& pair, ShareSide side);
    // Whether the share's files still wait to be encrypted with its new password (remembered in
    // the state file, so a restart does not lose it).
    bool IsReencryptionOwed(int id);
    // Remembers or forgets that; false (and nothing changed) when the state file cannot be saved.
    [[nodiscard]] bool SetReencryptionOwed(int id, bool owed);
    // Whether every deletion of the share is held until the user has seen it (after the user
    // accepted its folders as they are now); saved at once.
    bool HoldsEveryDeletion(int id);
    [[nodiscard]] bool SetHoldsEveryDeletion(int id, bool hold);
    // The code page in which the share's password is typed: the one stored when its password was
    // set. A share without one (an older version's) adopts the program's current one now and keeps
    // it from then on, so a run under another locale turns the same typed text into the same bytes.
    int PasswordCodePageOf(int id);
    enum class ConfirmResult { Confirmed, UnknownShare, FoldersMissing, NotSaved };
    // The user accepts the share's folders as they are now: their identities are remembered, the
    // mount points below them are the current ones, an empty root is accepted, and the share resumes.
    ConfirmResult ConfirmFolders(int id);
    void ScanPairsFoldersAvailability();
    void ScanPairsWithoutNotification();
    // How long a share goes without a scan of its whole folders before the rescan above gives it
    // one (4 hours; tests shorten it).
    static constexpr std::chrono::seconds kSafetyScanInterval{4 * 60 * 60};
    void SetSafetyScanInterval(std::chrono::seconds interval) { m_safetyScanInterval = interval; }
    void SetNotification(std::shared_ptr<IPairsUpdateNotification> listener);

    // Why no share could be loaded: the pairs list is there but could not be read (it was kept
    // aside, see CPairsList::Refusal), in words for the user; nullopt when the list loaded or was
    // not there. While it stands the list is never saved and no share is added.
    std::optional<std::string> ListRefusal();
    // The user accepts that the stored list is lost: the refusal ends and a new, empty list begins
    // (the kept file stays; a pairs.list put in place meanwhile is kept aside as well). False when
    // that cannot be done.
    bool StartNewList();

    // The pairs in list order (a copy, for listings).
    std::vector<std::shared_ptr<Pair>> GetPairs();
    bool IsModified() const { return m_modified.load(); }
    void MarkModified() { m_modified = true; }

  private:
    // Logs "Lock - %s" / "UnLock - %s" around the service lock.
    class ServiceLock {
      public:
        ServiceLock(CPairService& service, const char* operation);
        ~ServiceLock();
        ServiceLock(const ServiceLock&) = delete;
        ServiceLock& operator=(const ServiceLock&) = delete;

      private:
        CPairService& m_service;
        std::string m_name;
    };

    std::recursive_mutex m_Mutex;
    CPairsList m_pPairs;
    std::mutex m_notificationMutex;
    std::shared_ptr<IPairsUpdateNotification> m_pNotification;
    std::atomic<bool> m_modified{false};
    std::atomic<std::chrono::seconds> m_safetyScanInterval{kSafetyScanInterval};
    CShareRootsStore m_roots;
    std::optional<std::string> m_listRefusal;

    // Loads pairs.list, or keeps a refusal: one that stands from an earlier run, or a new one for a
    // file that is there but cannot be read (it is kept aside).
    void LoadPairsList();

    std::shared_ptr<Pair> FindPairLocked(int id, bool last);
    bool IsListedLocked(const Pair& pair);
    // Why the share cannot be synchronised now: none when it can, an empty text for a missing
    // folder, else the reason. `lookForEmptiness` adds the emptiness test (a listing of each root).
    std::optional<std::string> UnavailableReason(Pair& pair, bool lookForEmptiness);
    std::optional<std::string> RootProblem(Pair& pair, ShareSide side, bool lookForEmptiness);
    void Suspend(Pair& pair, const std::string& reason);
    void Resume(Pair& pair);
    // Remembers the current identities (and mount points) of the pair's folders.
    void RememberRoots(const Pair& pair);
    // Shares loaded without a remembered identity adopt the current one; shares whose folders
    // are not theirs any more are suspended. Shares without a stored password code page adopt
    // the current one.
    void CheckLoadedRoots();
    // The share's stored password code page, the current one stored first when it has none.
    // Called under m_Mutex.
    int AdoptPasswordCodePage(int id);
    void SubmitScan(int id, int mode);
};

// The process-wide service, created (loading pairs.list) by the first call.
CPairService& GetPairService();
// The installed service, or null when none exists (does not create one).
std::shared_ptr<CPairService> CurrentPairService();
// Ends the process-wide service (saving what it must); a later GetPairService creates a new one.
void EndPairService();
// Installs a service built by the caller (tests, the engine); returns the one it replaces.
std::shared_ptr<CPairService> InstallPairService(std::shared_ptr<CPairService> service);

}  // namespace quorvane
