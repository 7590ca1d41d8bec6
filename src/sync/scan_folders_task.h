#pragma once
// The reconciliation of one share: both folders are read, every file is compared with the
// share's file list, and each difference becomes an action (a file task, a deletion, a new
// record). A scan that leaves nothing to do saves the list and marks the share clean.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sync/file_list.h"
#include "sync/reconcile_decision.h"
#include "sync/scan_scope.h"
#include "sync/task.h"

namespace quorvane {

class Pair;
class CPairService;

class CScanFoldersTask : public CTask {
  public:
    CScanFoldersTask(int shareId, ScanMode mode);
    ~CScanFoldersTask() override;

    int ProcessTask() override;
    std::uint32_t GetTaskId() const override { return m_identity; }
    // The identity of every scan of the share.
    static std::uint32_t IdentityOf(int shareId);
    const char* GetThreadName() const override { return "Scan Folders Task Thread"; }
    int GetPriority() const override { return kScanPriority; }
    ScanMode GetMode() const { return m_mode.load(); }
    // A retry in its back-off delay yields to a scan asked for by a change.
    bool GivesWayToChanges() const override { return m_mode.load() == ScanDirtyRetry; }
    // A scan that stands for another one runs in the more thorough of the two modes: a change never
    // turns a retry (which finishes pending copies) or a full scan into an ordinary one.
    void TakeOver(const CTask& similar) override;

    // The start delay of new scans (5000 ms: it lets a burst of changes settle). The one-shot
    // synchronisation command and tests shorten it.
    static void SetDefaultStartDelay(std::uint32_t milliseconds);
    static std::uint32_t DefaultStartDelay();
    // The dirty-retry scan for a share, or null while one still exists: its start delay grows
    // with the retries made since the share last made progress, so a share whose problem is
    // permanent is not scanned in a tight loop.
    static std::unique_ptr<CTask> MakeRetryScan(int shareId);
    // Tells the retry back-off that the share made progress (a file task copied its file).
    static void NoteProgress(int shareId);
    // Retry scans made for the share since it last made progress.
    static int RetriesWithoutProgress(int shareId);

    static constexpr int kScanPriority = -2;

  private:
    struct Run;  // the state of one reconciliation

    // A share that still owes the re-encryption of a password change (a change made while it was
    // suspended, or one that a stop or a failure cut short) gets it from this scan.
    void TakeUpOwedReencryption(CPairService& service, Pair& pair);
    // The folders the scan reads. A scan for changes and a retry read the folders that changed or
    // were left unfinished since a scan last took them (the whole share when none are known);
    // every other scan reads the whole share.
    static ScanScope ScopeToRead(Pair& pair, ScanMode mode);
    // False when the share's list of versions exists but could not be read: the error is listed (once)
    // and the share stays dirty. True clears that error when it stood.
    bool ListReadable(CPairService& service, Pair& pair);

    std::uint32_t m_identity;
    std::atomic<ScanMode> m_mode;
    std::shared_ptr<CFilesList> m_filesList;
    bool m_countedAsRetry = false;  // made by MakeRetryScan and counted as its share's live retry
};

}  // namespace quorvane
