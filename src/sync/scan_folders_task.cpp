#include "sync/scan_folders_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/settings.h"
#include "core/text.h"
#include "crypto/file_naming.h"
#include "platform/beneath.h"
#include "platform/disk_flush.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "shares/folder_validation.h"
#include "shares/pair.h"
#include "shares/pair_service.h"
#include "shares/share_roots.h"
#include "sync/file_tasks.h"
#include "sync/folder_decision.h"
#include "sync/folder_memory.h"
#include "sync/list_checkpoints.h"
#include "sync/password_requests.h"
#include "sync/sync_progress.h"
#include "sync/sync_tally.h"
#include "sync/task_runner.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

std::atomic<std::uint32_t> g_defaultStartDelay{5000};

// The deletion guard. A scan that would delete more than half of the files on one side of a share,
// and at least 50 of them, deletes nothing until the user confirms: a folder that only looks empty
// (a disk not mounted, a cloud client that lost its files) would otherwise take every copy with it,
// on this computer and then on all others. Real clean-ups of most of a share are rare and cheap to
// confirm; below 50 files a confirmation would be asked for too often to mean anything.
constexpr std::size_t kGuardMinimumFiles = 50;
constexpr std::size_t kGuardShareDenominator = 2;  // more than 1/2 of the side's files
// Lists of this many records are written by the checkpoints after a scan of some folders.
constexpr std::size_t kListsSavedByCheckpointsFrom = 10000;

// Retry scans in a row since the share last made progress (a file copied, or a scan that ended
// clean), per share. Progress is told only once the work is done: a scan that queued copies which
// then could not be made (a source that keeps changing, a destination in the way) made none.
std::mutex g_retryMutex;
std::unordered_map<int, int> g_retriesWithoutProgress;
// Retry scans that exist (queued, held by the runner, waiting out their delay or running), per share.
std::unordered_map<int, int> g_liveRetries;

// A readable rendering of a name whose bytes are not valid UTF-8: what decodes is kept, every
// other byte is shown as \xNN.
std::string PrintableName(std::string_view raw) {
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw[pos]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (lead >= 0x20 && pos + length <= raw.size() && core::IsValidUtf8(raw.substr(pos, length))) {
            out.append(raw.substr(pos, length));
            pos += length;
        } else {
            out += core::FormatText("\\x%02X", static_cast<unsigned>(lead));
            ++pos;
        }
    }
    return out;
}

// The error that stands while a share's list of versions cannot be saved.
std::string ListNotSavedText(int shareId) {
    return core::FormatText("Cannot save the list of file versions %s",
                            CFilesList::GetListFilePath(shareId).value_or(std::to_string(shareId) + ".list"));
}

// The error that stands while the folders a share's sides agreed on cannot be saved.
std::string FoldersNotSavedText(int shareId) {
    return core::FormatText("Cannot save the list of folders %s",
                            CFolderMemory::GetFilePath(shareId).value_or(std::to_string(shareId) + ".folders"));
}

// The error that stands while a share's list of versions is there but cannot be read.
std::string ListUnreadableText(int shareId, const std::string& problem) {
    return core::FormatText(
        "The list of file versions %s cannot be read (%s); nothing is synchronised in this share until it can "
        "be, and it is tried again. The file is left as it is",
        CFilesList::GetListFilePath(shareId).value_or(std::to_string(shareId) + ".list"), problem);
}

// The other side's form of a name: a working name gains ".encrypted", an exchange name loses it.
std::string CounterpartName(const std::string& name) {
    if (name.size() >= kEncryptedSuffix.size() && name.ends_with(kEncryptedSuffix))
        return name.substr(0, name.size() - kEncryptedSuffix.size());
    return name + std::string(kEncryptedSuffix);
}

// A folder at or below one named like an encrypted file: never carried to the other side (nothing
// this program makes is named so, and no file below it can be synchronised).
bool NamedLikeAnEncryptedFile(std::string_view folder) {
    for (std::size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
        if (folder.substr(0, end).ends_with(kEncryptedSuffix)) return true;
        if (end == std::string_view::npos) return false;
    }
}

}  // namespace

void CScanFoldersTask::SetDefaultStartDelay(std::uint32_t milliseconds) { g_defaultStartDelay = milliseconds; }

std::uint32_t CScanFoldersTask::DefaultStartDelay() { return g_defaultStartDelay.load(); }

void CScanFoldersTask::NoteProgress(int shareId) {
    std::lock_guard lock(g_retryMutex);
    g_retriesWithoutProgress.erase(shareId);
}

int CScanFoldersTask::RetriesWithoutProgress(int shareId) {
    std::lock_guard lock(g_retryMutex);
    const auto it = g_retriesWithoutProgress.find(shareId);
    return it == g_retriesWithoutProgress.end() ? 0 : it->second;
}

std::unique_ptr<CTask> CScanFoldersTask::MakeRetryScan(int shareId) {
    // File tasks that are still queued or about to start end in a retirement of their own, which
    // asks again; a retry now would run beside them and decide on files they are copying.
    if (HasFileTasks(shareId)) return nullptr;
    auto scan = std::make_unique<CScanFoldersTask>(shareId, ScanDirtyRetry);
    int retries = 0;
    {
        std::lock_guard lock(g_retryMutex);
        // One retry at a time: while one exists, it stands for any other. A second one would
        // replace the first in its delay, and the retirement of the replaced one would ask for
        // a third, so that no retry ever ran.
        if (g_liveRetries[shareId] > 0) return nullptr;
        ++g_liveRetries[shareId];
        scan->m_countedAsRetry = true;
        retries = ++g_retriesWithoutProgress[shareId];
    }
    if (retries > 1) {
        // The first retry after progress runs at once; later ones wait 250 ms at least, doubling
        // up to five minutes.
        const std::uint64_t base = std::max<std::uint64_t>(DefaultStartDelay(), 250);
        const std::uint64_t delay = std::min<std::uint64_t>(base << std::min(retries - 2, 16), 300000);
        scan->SetStartDelay(static_cast<std::uint32_t>(delay));
    }
    return scan;
}

std::uint32_t CScanFoldersTask::IdentityOf(int shareId) { return TaskIdentity(core::FormatText("SCANF%d", shareId)); }

CScanFoldersTask::CScanFoldersTask(int shareId, ScanMode mode)
    : CTask(shareId, kScanPriority, DefaultStartDelay()), m_identity(IdentityOf(shareId)), m_mode(mode) {
    if (auto service = CurrentPairService()) {
        if (auto pair = service->GetPairById(shareId)) m_filesList = pair->GetFilesList(this);
    }
}

void CScanFoldersTask::TakeUpOwedReencryption(CPairService& service, Pair& pair) {
    const ScanMode mode = GetMode();
    if (mode == ScanNewPassword || pair.m_suspended || !service.IsReencryptionOwed(pair.m_id)) return;
    const Pair::Reencryption progress = pair.m_reencryption.load();
    if (progress == Pair::Reencryption::UnderWay) return;
    if (progress == Pair::Reencryption::Failed && mode < ScanFull) return;
    WriteLog(LogLevel::INFO, "ScanFoldersTask - pair %d owes a re-encryption with its new password", pair.m_id);
    m_mode = ScanNewPassword;
}

void CScanFoldersTask::TakeOver(const CTask& similar) {
    const auto* other = dynamic_cast<const CScanFoldersTask*>(&similar);
    if (other == nullptr) return;
    // The modes are ordered by thoroughness: on change, dirty retry, full, new password.
    const ScanMode theirs = other->GetMode();
    if (theirs > GetMode()) m_mode = theirs;
}

CScanFoldersTask::~CScanFoldersTask() {
    if (!m_countedAsRetry) return;
    std::lock_guard lock(g_retryMutex);
    --g_liveRetries[GetShareId()];
}

namespace {

// A folder listing of one scan: the entries in walk order, found by the name rule through an index
// of their names cut at the first ".encrypted" (the part a working name and its exchange name
// share). An entry once taken is not found again, so each file is handled once.
class Listing {
  public:
    void Assign(std::vector<CFileInfo> entries) {
        m_entries = std::move(entries);
        m_taken.assign(m_entries.size(), false);
        m_next.assign(m_entries.size(), kNone);
        m_left = m_entries.size();
        m_heads.clear();
        m_heads.reserve(m_entries.size());
        m_caseNext.clear();  // the index of folded paths is built when it is first asked for
        m_caseHeads.clear();
        // Backwards, so that every chain runs in walk order: the first match is the first listed.
        for (std::size_t i = m_entries.size(); i-- > 0;) {
            auto [it, added] = m_heads.try_emplace(FileNameKey(m_entries[i].m_name), static_cast<std::uint32_t>(i));
            if (!added) {
                m_next[i] = it->second;
                it->second = static_cast<std::uint32_t>(i);
            }
        }
    }

    // The first entry not yet taken whose name matches `name` by the name rule, now taken; or null.
    const CFileInfo* Take(std::string_view name) {
        const auto it = m_heads.find(FileNameKey(name));
        if (it == m_heads.end()) return nullptr;
        for (std::uint32_t i = it->second; i != kNone; i = m_next[i]) {
            if (m_taken[i] || !IsSameFileName(name, m_entries[i].m_name)) continue;
            TakeAt(i);
            return &m_entries[i];
        }
        return nullptr;
    }
    void TakeAt(std::size_t i) {
        if (m_taken[i]) return;
        m_taken[i] = true;
        --m_left;
    }

    // Another entry whose path differs from `name` only in case, which Windows takes for the same
    // path; or null. The index of folded paths is built at the first question (one hash per entry).
    const CFileInfo* CaseTwin(std::string_view name) {
        if (m_caseNext.size() != m_entries.size()) IndexFoldedNames();
        const std::string folded = FoldCaseForWindows(name);
        const auto it = m_caseHeads.find(std::hash<std::string>{}(folded));
        if (it == m_caseHeads.end()) return nullptr;
        for (std::uint32_t i = it->second; i != kNone; i = m_caseNext[i]) {
            const std::string& other = m_entries[i].m_name;
            if (other != name && FoldCaseForWindows(other) == folded) return &m_entries[i];
        }
        return nullptr;
    }

    std::size_t Size() const { return m_entries.size(); }
    bool IsTaken(std::size_t i) const { return m_taken[i]; }
    const CFileInfo& At(std::size_t i) const { return m_entries[i]; }
    // Entries not taken yet.
    std::size_t Left() const { return m_left; }

  private:
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<CFileInfo> m_entries;
    std::vector<bool> m_taken;
    std::vector<std::uint32_t> m_next;                            // the next entry with the same key
    std::unordered_map<std::string_view, std::uint32_t> m_heads;  // key -> its first entry
    std::size_t m_left = 0;
    std::vector<std::uint32_t> m_caseNext;                        // the next entry with the same folded hash
    std::unordered_map<std::size_t, std::uint32_t> m_caseHeads;  // hash of a folded path -> its first entry

    void IndexFoldedNames() {
        m_caseNext.assign(m_entries.size(), kNone);
        m_caseHeads.clear();
        m_caseHeads.reserve(m_entries.size());
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const std::size_t hash = std::hash<std::string>{}(FoldCaseForWindows(m_entries[i].m_name));
            auto [it, added] = m_caseHeads.try_emplace(hash, static_cast<std::uint32_t>(i));
            if (!added) {
                m_caseNext[i] = it->second;
                it->second = static_cast<std::uint32_t>(i);
            }
        }
    }
};

}  // namespace

// One reconciliation: the share, its file list, both listings, and what the passes found.
struct CScanFoldersTask::Run {
    CScanFoldersTask& task;
    CPairService& service;
    std::shared_ptr<Pair> pair;
    CFilesList& records;
    CFolderMemory& folders;
    Listing working;
    Listing exchange;
    FolderWalkReport workingReport;
    FolderWalkReport exchangeReport;
    // The folders this scan reads, and those of the files it left unfinished (copies handed out,
    // deletions or backups that failed): a retry reads only these.
    ScanScope scope{};
    ScanScope unfinished{};
    bool touched = false;
    bool dirty = false;
    bool stopDeciding = false;                                    // the share was suspended during the scan
    std::uint64_t changesBefore = pair->m_changesNoticed.load();  // taken before the folders are listed
    // The exchange folder's entries at encrypted files' names that are no files (see
    // FindNonFilesAtEncryptedNames).
    std::unordered_set<std::string> nonFiles{};

    // What the passes decided, carried out only once the whole share has been decided.
    struct Planned {
        ReconcileAction action;
        BackupFirst backup;
        std::string recordName;
        const CFileInfo* workingEntry;
        const CFileInfo* exchangeEntry;
    };
    std::vector<Planned> plan{};
    std::vector<CEncryptBatchTask::File> batch{};  // new small files of one folder, to encrypt together
    std::size_t batchLimit = CEncryptBatchTask::MostFiles();
    std::size_t recordsInScope = 0;
    std::size_t workingFound = 0;   // working files the walk found
    std::size_t exchangeFound = 0;  // exchange files the walk found (exchange names only)

    int Id() const { return task.GetShareId(); }

    // What this scan took to read and did not settle is read again by the next scan for changes:
    // all of it when the scan was cut short or held, else the folders of the work it left.
    void HandBackScope(bool settled) {
        if (!settled) {
            pair->AddToScanScope(scope);
        } else if (dirty) {
            pair->AddToScanScope(unfinished.IsEmpty() ? ScanScope::Everything() : unfinished);
        }
        if (settled && scope.IsEverything()) pair->NoteWholeScan();
    }

    void LeaveUnfinished(std::string_view name) {
        dirty = true;
        unfinished.AddFolderOf(name);
    }
    bool Stopped() const { return task.IsInterrupted(); }

    // A file in a part of either tree that could not be read, or whose encrypted copy's place holds
    // something that is no file: nothing is decided about it.
    bool InUnreadablePart(const std::string& name) const {
        if (workingReport.unreadablePaths.empty() && exchangeReport.unreadablePaths.empty() && nonFiles.empty())
            return false;
        const std::string other = CounterpartName(name);
        return workingReport.IsUnderUnreadablePath(name) || workingReport.IsUnderUnreadablePath(other) ||
               exchangeReport.IsUnderUnreadablePath(name) || exchangeReport.IsUnderUnreadablePath(other) ||
               AtOrBelowNonFile(name) || AtOrBelowNonFile(other);
    }

    // True when `path` of the exchange folder is one of the non-files at encrypted names, or lies
    // below one. A look-up per level of `path`.
    bool AtOrBelowNonFile(std::string_view path) const {
        if (nonFiles.empty()) return false;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            if (nonFiles.contains(std::string(path.substr(0, slash)))) return true;
        return nonFiles.contains(std::string(path));
    }

    // Entries of the exchange folder at the name of a file's encrypted copy that are no file (a
    // folder, a pipe): this program never makes them, and carried over they would stand for the
    // file, as a folder, in the working folder. Each is listed once, as a foreign file of the
    // exchange folder is, and left alone with everything below it, and so is the working file of
    // its name.
    void FindNonFilesAtEncryptedNames() {
        const char* format = core::GetMessageText("CScanFoldersTask.notencr");
        for (const auto& path : exchangeReport.nonFilesAtEncryptedNames) {
            if (AtOrBelowNonFile(path)) continue;  // below one listed already
            nonFiles.insert(path);
            WriteLog(LogLevel::ERROR, "ScanFoldersTask - %s is not a file and is left alone",
                     platform::JoinPath(pair->m_exchangeFolder, path));
            PostError(core::FormatText(format != nullptr ? format : "", pair->m_exchangeFolder, '/', path));
        }
    }

    // Before every action: a share whose folder went away or is not its folder any more (a stat
    // per root) is suspended, and from then on nothing more is done, so no file of a missing
    // folder is taken for deleted.
    bool ShareStillAvailable() {
        if (stopDeciding) return false;
        if (!service.CheckPairStillAvailable(*pair)) stopDeciding = true;
        return !stopDeciding;
    }

    // A root that the walk found without files, while the list holds files of that side, is not
    // taken for a folder whose files were all deleted: the share is suspended instead.
    bool RootsHoldWhatTheListSays() {
        if (working.Size() == 0 && !workingReport.IsUnderUnreadablePath("") &&
            !service.CheckRootNotEmpty(*pair, ShareSide::Working))
            stopDeciding = true;
        if (!stopDeciding && exchange.Size() == 0 && !exchangeReport.IsUnderUnreadablePath("") &&
            !service.CheckRootNotEmpty(*pair, ShareSide::Exchange))
            stopDeciding = true;
        return !stopDeciding;
    }

    // Another file system that was mounted below a root and is gone leaves an empty folder (or
    // none): nothing below it is decided, as in a folder that could not be read.
    void HoldVanishedMounts(ShareSide side, FolderWalkReport& report, const std::string& root) {
        for (const auto& mount : service.VanishedMounts(*pair, side)) {
            const std::string full = platform::JoinPath(root, mount);
            WriteLog(LogLevel::ERROR, "ScanFoldersTask - %s is not mounted any more, pair %d", full, Id());
            PostError(
                core::FormatText("The folder %s was another file system mounted in the share and is not mounted "
                                 "now; nothing below it is synchronised. `quorvane share confirm-folders %d` "
                                 "forgets it",
                                 full, Id()));
            auto& paths = report.unreadablePaths;
            if (!std::binary_search(paths.begin(), paths.end(), mount))
                paths.insert(std::upper_bound(paths.begin(), paths.end(), mount), mount);
            report.complete = false;
        }
    }

    // A problem the share's error list already shows is not listed again: every scan meets a
    // lasting problem anew, and the list would grow with each one.
    void PostError(const std::string& text) { GetMessageService().PostTextOnce(Id(), MessageError, text); }

    // A file whose exchange path Windows cannot store is still encrypted, but never arrives on the
    // share's Windows computers: the user is told once, with the reason.
    void WarnOfWindowsName(const std::string& name) {
        if (!core::WindowsNameWarnings()) return;
        auto problem = WindowsNameProblem(name);
        if (!problem) {
            if (const CFileInfo* twin = working.CaseTwin(name))
                problem = "its path and that of " + platform::JoinPath(pair->m_workingFolder, twin->m_name) +
                          " differ only in case, and Windows takes them for one";
        }
        if (!problem) return;
        GetMessageService().PostTextOnce(
            Id(), MessageWarning,
            core::FormatText("File %s will not arrive on Windows computers of the share: %s",
                             platform::JoinPath(pair->m_workingFolder, name), *problem));
    }

    void ReportWalkProblems(const FolderWalkReport& report, const std::string& root) {
        for (const auto& path : report.unreadablePaths) {
            const std::string full = path.empty() ? root : platform::JoinPath(root, path);
            WriteLog(LogLevel::ERROR, "ScanFoldersTask - Cannot read %s for pair %d", full, Id());
            PostError(core::FormatText("Cannot read folder %s", full));
        }
        for (const auto& name : report.invalidNames) {
            const std::string full = platform::JoinPath(root, PrintableName(name));
            PostError(core::FormatText("File name is not valid UTF-8: %s", full));
        }
    }

    // Exchange files that take no part in the scan, each listed as an error and left alone (never
    // copied, never deleted): names that are not exchange names, names whose working part holds
    // ".encrypted" (the name rule would pair them with another file's record, and no working
    // name maps to them), and names whose working file the walks leave out (its copy would never
    // be seen in the working folder, and the exchange file would be copied again on every scan).
    void FilterExchangeListing() {
        const char* format = core::GetMessageText("CScanFoldersTask.notencr");
        std::string workingName;
        for (std::size_t i = 0; i < exchange.Size(); ++i) {
            if (Stopped()) return;
            const CFileInfo& entry = exchange.At(i);
            if (AtOrBelowNonFile(entry.m_name)) {  // left alone with the entry it lies below
                exchange.TakeAt(i);
                continue;
            }
            if (!IsExchangeFolderName(entry.m_name)) {
                PostError(core::FormatText(format != nullptr ? format : "", pair->m_exchangeFolder, '/', entry.m_name));
                exchange.TakeAt(i);
                continue;
            }
            if (!entry.m_name.ends_with(kEncryptedSuffix)) continue;  // a ".exchange" name
            workingName.assign(entry.m_name, 0, entry.m_name.size() - kEncryptedSuffix.size());
            if (workingName.find(kEncryptedSuffix) != std::string::npos) {
                PostError(core::FormatText(
                    "%s is not a name this program makes (\".encrypted\" inside the name) and is left alone",
                    platform::JoinPath(pair->m_exchangeFolder, entry.m_name)));
                exchange.TakeAt(i);
            } else if (IsLeftOutByWalks(workingName)) {
                PostError(
                    core::FormatText("%s is the encrypted copy of %s, a file that is never synchronised, and "
                                     "is left alone",
                                     platform::JoinPath(pair->m_exchangeFolder, entry.m_name),
                                     std::string(platform::FileNamePart(workingName))));
                exchange.TakeAt(i);
            }
        }
    }

    void Submit(std::unique_ptr<CTask> fileTask) { SubmitTask(std::move(fileTask)); }

    static ExpectedDestination Expect(const CFileInfo* entry) {
        ExpectedDestination expected;
        expected.mustBeAbsent = entry == nullptr;
        expected.lastWriteTime = entry ? entry->m_lastWriteTime : 0;
        return expected;
    }

    // `committed`: a backup was made for this copy, which must follow whether or not the scan
    // is stopped now; otherwise the next scan meets the same conflict and backs the file up again.
    void SyncWtoE(const CFileInfo& workingEntry, const CFileInfo* exchangeEntry, bool committed = false) {
        if (Stopped() && !committed) return;
        WriteLog(LogLevel::DEBUG, "SyncWtoE for %s", workingEntry.m_name);
        // A file handed out before may still wait in a batch: it gets a task of its own, which that
        // batch leaves it to, and so it is never in two batches.
        const bool mayBatch = exchangeEntry == nullptr && !committed &&
                              CEncryptBatchTask::Takes(workingEntry.m_size) && !HandedOutBefore(workingEntry.m_name);
        records.UpdateFileInfo(workingEntry, FileState::EncryptPending);
        // The exchange file this copy replaces was backed up: a scan before the copy ends must not
        // take it for an unknown version and back it up again.
        if (committed && exchangeEntry != nullptr)
            (void)records.NoteBackedUpVersion(workingEntry.m_name, exchangeEntry->m_lastWriteTime,
                                              exchangeEntry->m_size);
        if (committed) platform::faults::KillPoint("backup-noted");
        touched = true;
        LeaveUnfinished(workingEntry.m_name);
        // An exchange file of the working file's very time is replaced by new bytes (a password
        // change): the copy must not look unchanged to cloud clients that compare size and time.
        const bool freshTime =
            exchangeEntry != nullptr && exchangeEntry->m_lastWriteTime == workingEntry.m_lastWriteTime;
        if (mayBatch)
            AddToBatch(workingEntry);
        else
            Submit(std::make_unique<CEncryptTask>(Id(), workingEntry.m_name, Expect(exchangeEntry), freshTime,
                                                  workingEntry.m_size));
        WarnOfWindowsName(workingEntry.m_name);
    }

    bool HandedOutBefore(const std::string& name) {
        const auto record = records.FindFileInfo(name);
        return record && record->m_state == FileState::EncryptPending;
    }

    // A new small file without an encrypted copy goes with the others of its folder (one task, one
    // flush for them all); a batch is handed out when it is full or the next file is of another folder.
    void AddToBatch(const CFileInfo& workingEntry) {
        const std::string folder = platform::ParentPath(workingEntry.m_name);
        if (!batch.empty() && (folder != platform::ParentPath(batch.front().name) ||
                               batch.size() >= batchLimit))
            SubmitBatch();
        batch.push_back({workingEntry.m_name, workingEntry.m_size});
    }

    void SubmitBatch() {
        if (batch.size() == 1)
            Submit(std::make_unique<CEncryptTask>(Id(), batch.front().name, Expect(nullptr), false,
                                                  batch.front().bytes));
        else if (batch.size() > 1)
            Submit(std::make_unique<CEncryptBatchTask>(Id(), std::move(batch)));
        batch.clear();
    }

    void SyncEtoW(const CFileInfo& exchangeEntry, const CFileInfo* workingEntry, bool committed = false) {
        if (Stopped() && !committed) return;
        WriteLog(LogLevel::DEBUG, "SyncEtoW for %s", exchangeEntry.m_name);
        records.UpdateFileInfo(exchangeEntry, FileState::DecryptPending);
        if (committed && workingEntry != nullptr)
            (void)records.NoteBackedUpVersion(exchangeEntry.m_name, workingEntry->m_lastWriteTime,
                                              workingEntry->m_size);
        if (committed) platform::faults::KillPoint("backup-noted");
        std::string workingName;
        if (!GetWorkingFileName(workingName, exchangeEntry.m_name)) workingName = exchangeEntry.m_name;
        touched = true;
        LeaveUnfinished(exchangeEntry.m_name);
        Submit(std::make_unique<CDecryptTask>(Id(), workingName, Expect(workingEntry), exchangeEntry.m_size));
    }

    bool MakeBackup(const platform::RootedPath& file) const {
        std::string backup;
        if (!CreateBakFile(file, &backup)) return false;
        SyncTally::NoteBackup(backup);
        SyncActivityWatch::Note(SyncActivity::BackupMade, pair->m_shareName, backup);
        return true;
    }

    void SyncBothUpdated(const CFileInfo* exchangeEntry, const CFileInfo* workingEntry) {
        if (Stopped()) return;
        WriteLog(LogLevel::DEBUG, "SyncBothUpdated for %s", workingEntry->m_name);
        touched = true;
        LeaveUnfinished(workingEntry->m_name);
        if (workingEntry->m_lastWriteTime > exchangeEntry->m_lastWriteTime) {
            if (MakeBackup(platform::RootedPath(pair->m_exchangeFolder, exchangeEntry->m_name))) {
                SyncWtoE(*workingEntry, exchangeEntry, /*committed=*/true);
                return;
            }
        } else if (MakeBackup(platform::RootedPath(pair->m_workingFolder, workingEntry->m_name))) {
            SyncEtoW(*exchangeEntry, workingEntry, /*committed=*/true);
            return;
        }
        // No backup, no overwrite: the user has been told, and the share stays unfinished (the list is
        // not saved over the other files' pending states), so a retry meets the conflict again.
    }

    // True when `name` below `root` may be there: a deletion on the other side waits. Only a file
    // that is really gone counts as gone, not one that cannot be looked at (nor one behind a link).
    static bool MayExist(const std::string& root, const std::string& name) {
        const platform::UniqueFd rootFd = platform::OpenRoot(root);
        if (!rootFd) return true;
        const platform::UniqueFd folder = platform::OpenParentBeneath(rootFd.Get(), name, false);
        if (!folder) return errno != ENOENT && errno != ENOTDIR;
        return platform::StatAt(folder.Get(), std::string(platform::LastName(name))).has_value() || errno != ENOENT;
    }

    void ReportThroughLink(const std::string& path) {
        WriteLog(LogLevel::ERROR, "ScanFoldersTask - %s is reached through a link", path);
        PostError(core::FormatText("File %s is reached through a link and is left alone", path));
    }

    // Deletes `name` below `root` only while it is still the version the scan saw and its
    // counterpart (`counterpartName` below `counterpartRoot`) is really gone: a file that changed
    // since, or whose other side reappeared, is left alone. Folders the deletion left empty go
    // with it, so that a folder deleted or renamed on one side does not linger empty on the other.
    // Everything is looked at and removed below the roots, never through a link.
    bool DeleteIfUnchanged(const std::string& root, const std::string& name, std::uint64_t seenTime,
                           const std::string& counterpartRoot, const std::string& counterpartName) {
        if (MayExist(counterpartRoot, counterpartName)) return false;
        const std::string path = platform::JoinPath(root, name);
        const platform::UniqueFd rootFd = platform::OpenRoot(root);
        if (!rootFd) return false;
        const platform::UniqueFd folder = platform::OpenParentBeneath(rootFd.Get(), name, false);
        if (!folder) {
            if (errno == ENOENT) return true;
            if (platform::CrossesLink(errno)) ReportThroughLink(path);
            return false;
        }
        const std::string lastName(platform::LastName(name));
        auto st = platform::StatAt(folder.Get(), lastName);
        if (!st) return errno == ENOENT;
        if (st->lastWriteTime != seenTime || st->isDirectory) return false;
        if (::unlinkat(folder.Get(), lastName.c_str(), 0) == 0) {
            SyncTally::NoteDeleted(root == pair->m_exchangeFolder);
            SyncActivityWatch::Note(
                root == pair->m_exchangeFolder ? SyncActivity::DeletedInExchange : SyncActivity::DeletedInWorking,
                pair->m_shareName, name);
            platform::RemoveEmptyFoldersBeneath(rootFd.Get(), name);
            return true;
        }
        if (errno == ENOENT) {
            platform::RemoveEmptyFoldersBeneath(rootFd.Get(), name);
            return true;
        }
        // The next scan copies the file back to where it was deleted: the user is told why.
        WriteLog(LogLevel::ERROR, "ScanFoldersTask - Cannot delete %s, error: %d", path, errno);
        PostError(core::FormatText("Cannot delete file %s", path));
        return false;
    }

    void RemoveFromE(const std::string& recordName, const CFileInfo& exchangeEntry) {
        WriteLog(LogLevel::DEBUG, "RemoveFromE for %s", exchangeEntry.m_name);
        if (Stopped() || !ShareStillAvailable()) return;
        touched = true;
        // The record goes once the file is gone: a list saved in between (the journal, a periodic
        // save) must not lack the record of a file that is still there, which the next run would
        // take for new and copy back.
        if (!DeleteIfUnchanged(pair->m_exchangeFolder, exchangeEntry.m_name, exchangeEntry.m_lastWriteTime,
                               pair->m_workingFolder, CounterpartName(exchangeEntry.m_name)))
            LeaveUnfinished(exchangeEntry.m_name);
        (void)records.RemoveFileInfo(recordName);
    }

    void RemoveFromW(const std::string& recordName, const CFileInfo& workingEntry) {
        WriteLog(LogLevel::DEBUG, "RemoveFromW for %s", workingEntry.m_name);
        if (Stopped() || !ShareStillAvailable()) return;
        touched = true;
        if (!DeleteIfUnchanged(pair->m_workingFolder, workingEntry.m_name, workingEntry.m_lastWriteTime,
                               pair->m_exchangeFolder, workingEntry.m_name + std::string(kEncryptedSuffix)))
            LeaveUnfinished(workingEntry.m_name);
        (void)records.RemoveFileInfo(recordName);
    }

    // The file a copy is about to replace, kept as a dated backup when the decision says so. No
    // backup, no copy: the user has been told, and a retry meets the file again.
    bool KeepBackup(BackupFirst backup, const CFileInfo* workingEntry, const CFileInfo* exchangeEntry) {
        if (backup == BackupFirst::None) return true;
        const bool ofWorking = backup == BackupFirst::Working;
        const CFileInfo* entry = ofWorking ? workingEntry : exchangeEntry;
        if (entry == nullptr) return true;
        touched = true;
        if (MakeBackup(platform::RootedPath(ofWorking ? pair->m_workingFolder : pair->m_exchangeFolder, entry->m_name)))
            return true;
        LeaveUnfinished(entry->m_name);
        return false;
    }

    void Apply(ReconcileAction action, const std::string& recordName, const CFileInfo* workingEntry,
               const CFileInfo* exchangeEntry, bool committed = false) {
        switch (action) {
            case ReconcileAction::Nothing:
            case ReconcileAction::Skip:
                return;
            case ReconcileAction::UnhandledState:
                return;
            case ReconcileAction::DropRecord:
                (void)records.RemoveFileInfo(recordName);
                touched = true;
                return;
            case ReconcileAction::RecordSynced:
                records.UpdateFileInfo(*workingEntry, FileState::Synced);
                touched = true;
                return;
            case ReconcileAction::SyncWtoE:
                SyncWtoE(*workingEntry, exchangeEntry, committed);
                return;
            case ReconcileAction::SyncEtoW:
                SyncEtoW(*exchangeEntry, workingEntry, committed);
                return;
            case ReconcileAction::SyncBothUpdated:
                SyncBothUpdated(exchangeEntry, workingEntry);
                return;
            case ReconcileAction::RemoveFromE:
                RemoveFromE(recordName, *exchangeEntry);
                return;
            case ReconcileAction::RemoveFromW:
                RemoveFromW(recordName, *workingEntry);
                return;
        }
    }

    static std::optional<std::uint64_t> TimeOf(const CFileInfo* entry) {
        if (!entry) return std::nullopt;
        return entry->m_lastWriteTime;
    }

    // Pass 1: every record, with the entries of its file taken out of both listings.
    void ReconcileRecords() {
        const std::vector<CFileInfo> inScope = records.GetRecordsIn(scope);
        recordsInScope = inScope.size();
        for (const auto& snapshot : inScope) {
            if (Stopped()) return;
            // Tasks change states meanwhile: decide on the record as it is now.
            auto record = records.FindFileInfo(snapshot.m_name);
            if (!record) continue;
            if (record->m_state == FileState::Unknown)
                WriteLog(LogLevel::ERROR, "OldFileInfo with UNKNOWN state: %s for pair %d", record->m_name, Id());
            const CFileInfo* exchangeEntry = exchange.Take(record->m_name);
            const CFileInfo* workingEntry = working.Take(record->m_name);
            if (InUnreadablePart(record->m_name)) continue;
            const int state = static_cast<int>(record->m_state);
            const Decision decision = Decide(*record, workingEntry, exchangeEntry);
            if (decision.action == ReconcileAction::Skip) {
                if (decision.makesDirty) {
                    WriteLog(LogLevel::DEBUG, "Skiped file %s in state %d", record->m_name, state);
                    LeaveUnfinished(record->m_name);
                } else {
                    WriteLog(LogLevel::DEBUG, "Skiped file %s in state %d for pair %d", record->m_name, state, Id());
                }
                continue;
            }
            if (decision.action == ReconcileAction::UnhandledState) {
                WriteLog(LogLevel::ERROR, "Unhandled FileInfo state: %d", state);
                continue;
            }
            if (decision.action == ReconcileAction::Nothing) continue;
            plan.push_back({decision.action, decision.backup, record->m_name, workingEntry, exchangeEntry});
        }
    }

    Decision Decide(const CFileInfo& record, const CFileInfo* workingEntry, const CFileInfo* exchangeEntry) const {
        RecordView view{static_cast<int>(record.m_state), record.m_lastWriteTime, std::nullopt};
        // Asked only of the few records that are not Synced: a scan that finds nothing to do
        // looks each record up once.
        if (record.m_state != FileState::Synced) view.agreedTime = records.AgreedTime(record.m_name);
        return DecideFile(view, TimeOf(workingEntry), TimeOf(exchangeEntry), task.GetMode());
    }

    // Pass 2: working files without a record.
    void ReconcileNewWorkingFiles() {
        for (std::size_t i = 0; i < working.Size(); ++i) {
            if (Stopped()) return;
            if (working.IsTaken(i)) continue;
            working.TakeAt(i);
            const CFileInfo* workingEntry = &working.At(i);
            const CFileInfo* exchangeEntry = exchange.Take(workingEntry->m_name);
            if (InUnreadablePart(workingEntry->m_name)) continue;
            const Decision decision =
                DecideFile(std::nullopt, TimeOf(workingEntry), TimeOf(exchangeEntry), task.GetMode());
            plan.push_back({decision.action, decision.backup, workingEntry->m_name, workingEntry, exchangeEntry});
        }
    }

    // Pass 3: exchange files without a record or a working file.
    void ReconcileNewExchangeFiles() {
        for (std::size_t i = 0; i < exchange.Size(); ++i) {
            if (Stopped()) return;
            if (exchange.IsTaken(i)) continue;
            exchange.TakeAt(i);
            const CFileInfo& exchangeEntry = exchange.At(i);
            if (InUnreadablePart(exchangeEntry.m_name)) continue;
            plan.push_back(
                {ReconcileAction::SyncEtoW, BackupFirst::None, exchangeEntry.m_name, nullptr, &exchangeEntry});
        }
    }

    // The files a side holds: those its walk found and, when only some folders were read, the files
    // of the records outside them (the scans that last read those folders left them in place).
    std::size_t Found(bool exchangeSide) const {
        const std::size_t walked = exchangeSide ? exchangeFound : workingFound;
        if (scope.IsEverything()) return walked;
        const std::size_t all = records.GetCount();
        return walked + (all > recordsInScope ? all - recordsInScope : 0);
    }

    // What the guards hold back of one kind: the deletions from one folder, or the copies that would
    // replace one folder's files with older versions.
    enum class Held { FromExchange, FromWorking, OlderIntoExchange, OlderIntoWorking };

    static bool IsHeldKind(Held kind, const Planned& planned) {
        switch (kind) {
            case Held::FromExchange:
                return planned.action == ReconcileAction::RemoveFromE;
            case Held::FromWorking:
                return planned.action == ReconcileAction::RemoveFromW;
            case Held::OlderIntoExchange:
                return planned.action == ReconcileAction::SyncWtoE && ReplacesWithOlder(planned);
            case Held::OlderIntoWorking:
                return planned.action == ReconcileAction::SyncEtoW && ReplacesWithOlder(planned);
        }
        return false;
    }

    // A copy that puts an older version in the place of a newer one without a backup (a conflict
    // keeps the older side as a dated backup and is no loss).
    static bool ReplacesWithOlder(const Planned& planned) {
        if (planned.backup != BackupFirst::None || planned.workingEntry == nullptr || planned.exchangeEntry == nullptr)
            return false;
        const std::uint64_t working = planned.workingEntry->m_lastWriteTime;
        const std::uint64_t exchange = planned.exchangeEntry->m_lastWriteTime;
        return planned.action == ReconcileAction::SyncWtoE ? working < exchange : exchange < working;
    }

    // Whether `count` actions of `kind` are held: most of the files of the folder they touch (at
    // least 50 of them), or any deletion at all while every deletion is to be shown first.
    bool Holds(Held kind, std::size_t count, bool holdEveryDeletion) const {
        if (count == 0) return false;
        const bool deletion = kind == Held::FromExchange || kind == Held::FromWorking;
        if (deletion && holdEveryDeletion) return true;
        const bool intoExchange = kind == Held::FromExchange || kind == Held::OlderIntoExchange;
        return count >= kGuardMinimumFiles && count * kGuardShareDenominator > Found(intoExchange);
    }

    // The text that tells the user what is held, why, and the commands that settle it.
    std::string HeldText(Held kind, std::size_t count) const {
        const int n = static_cast<int>(count);
        const int id = Id();
        switch (kind) {
            case Held::FromExchange:
                if (Found(false) == 0)
                    return core::FormatText(
                        "The working folder %s of share %s is now empty: %d encrypted files would be deleted from the "
                        "exchange folder and so from every computer; nothing was deleted. `quorvane sync "
                        "--confirm-deletions %d` deletes them; `quorvane share restore-folder %d` fills the working "
                        "folder again from the exchange folder instead",
                        pair->m_workingFolder, pair->m_shareName, n, id, id);
                return core::FormatText(
                    "%d files would be deleted from the exchange folder %s of share %s, and so from every computer, "
                    "because they are missing from the working folder; nothing was deleted. `quorvane sync "
                    "--confirm-deletions %d` deletes them; `quorvane share restore-folder %d` puts them back into the "
                    "working folder instead",
                    n, pair->m_exchangeFolder, pair->m_shareName, id, id);
            case Held::FromWorking:
                return core::FormatText(
                    "%d files would be deleted from the working folder %s of share %s because they are missing from "
                    "the exchange folder%s; nothing was deleted. `quorvane sync --confirm-deletions %d` deletes "
                    "them; `quorvane share restore-folder %d` puts them back into the exchange folder instead",
                    n, pair->m_workingFolder, pair->m_shareName,
                    Found(true) == 0 ? " (it looks empty)"
                                     : " (deleted on another computer, whose user may have confirmed it there)",
                    id, id);
            case Held::OlderIntoExchange:
            case Held::OlderIntoWorking: {
                const bool intoExchange = kind == Held::OlderIntoExchange;
                return core::FormatText(
                    "%d files of the %s folder %s of share %s would be replaced by older versions from the %s "
                    "folder (an older copy of the folder put back?); nothing was replaced. `quorvane sync "
                    "--confirm-deletions %d` replaces them",
                    n, intoExchange ? "exchange" : "working",
                    intoExchange ? pair->m_exchangeFolder : pair->m_workingFolder, pair->m_shareName,
                    intoExchange ? "working" : "exchange", id);
            }
        }
        return {};
    }

    // A held deletion undone on the user's word: the file is copied back to the side that lacks it.
    static void TurnIntoRestore(Planned& planned) {
        planned.action =
            planned.action == ReconcileAction::RemoveFromE ? ReconcileAction::SyncEtoW : ReconcileAction::SyncWtoE;
    }

    // Takes out of the plan what the guards hold: deletions of most of a side, replacements of most
    // of a side with older versions, and, after the user accepted the share's folders as they are,
    // every deletion. The rest of the plan goes on. A confirmation lets everything go, once; a
    // restore turns the held deletions into copies back.
    void ApplyGuards() {
        const bool holdEveryDeletion = service.HoldsEveryDeletion(Id());
        constexpr Held kKinds[] = {Held::FromExchange, Held::FromWorking, Held::OlderIntoExchange,
                                   Held::OlderIntoWorking};
        std::size_t counts[std::size(kKinds)] = {};
        for (const auto& planned : plan) {
            for (std::size_t k = 0; k < std::size(kKinds); ++k) counts[k] += IsHeldKind(kKinds[k], planned) ? 1 : 0;
        }
        bool held[std::size(kKinds)] = {};
        std::string text;
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            held[k] = Holds(kKinds[k], counts[k], holdEveryDeletion);
            if (held[k]) text += (text.empty() ? "" : "\n") + HeldText(kKinds[k], counts[k]);
        }
        // A confirmation or a restore counts for the next scan that gets this far, whatever it finds.
        const bool confirmed = pair->m_deletionsConfirmed.exchange(false);
        const bool restore = pair->m_restoreHeld.exchange(false);
        const bool anyDeletion = counts[0] + counts[1] != 0;
        if (holdEveryDeletion && (confirmed || restore || (!anyDeletion && scope.IsEverything())))
            (void)service.SetHoldsEveryDeletion(Id(), false);
        if (!text.empty() && confirmed) {
            WriteLog(LogLevel::INFO, "ScanFoldersTask - the user confirmed what was held of pair %d: %s", Id(), text);
            text.clear();
        } else if (!text.empty() && restore) {
            WriteLog(LogLevel::INFO, "ScanFoldersTask - the held deletions of pair %d are undone: %s", Id(), text);
            for (auto& planned : plan) {
                if ((held[0] && IsHeldKind(Held::FromExchange, planned)) ||
                    (held[1] && IsHeldKind(Held::FromWorking, planned)))
                    TurnIntoRestore(planned);
            }
            held[0] = held[1] = false;
            text.clear();
            for (std::size_t k = 2; k < std::size(kKinds); ++k) {
                if (held[k]) text += (text.empty() ? "" : "\n") + HeldText(kKinds[k], counts[k]);
            }
        }
        const std::string previous = pair->GetHeldText();
        // A scan of some folders does not see the files a whole scan held: it leaves that hold be.
        if (text.empty() && !scope.IsEverything() && !confirmed && !restore) return;
        if (text.empty()) {
            pair->m_held = false;
            if (!previous.empty()) {
                pair->SetHeldText({});
                GetMessageService().RemoveMessageText(MessageError, Id(), previous);
            }
            return;
        }
        std::erase_if(plan, [&](const Planned& planned) {
            for (std::size_t k = 0; k < std::size(kKinds); ++k) {
                if (held[k] && IsHeldKind(kKinds[k], planned)) return true;
            }
            return false;
        });
        WriteLog(LogLevel::WARNING, "ScanFoldersTask - pair %d is held: %s", Id(), text);
        if (previous != text && !previous.empty()) GetMessageService().RemoveMessageText(MessageError, Id(), previous);
        pair->SetHeldText(text);
        PostError(text);
        pair->m_heldFromExchange = held[0] ? counts[0] : 0;
        pair->m_heldFromWorking = held[1] ? counts[1] : 0;
        pair->m_held = true;
    }

    // Carries the plan out; every action first checks that the share's folders are still its own.
    // A batch still gathering is handed out at the end; one cut short is left to the next scan, like
    // the files not reached.
    void Act() {
        for (const auto& planned : plan) {
            if (Stopped()) return;
            if (!ShareStillAvailable()) return;
            if (!KeepBackup(planned.backup, planned.workingEntry, planned.exchangeEntry)) continue;
            Apply(planned.action, planned.recordName, planned.workingEntry, planned.exchangeEntry,
                  planned.backup != BackupFirst::None);
        }
        SubmitBatch();
    }

    // The folders, once the files are done: a folder made on one side since the sides last agreed is
    // made on the other, and the folders on both sides are remembered. Nothing is decided below a
    // part of either tree that could not be read, nor at or below a link on either side.
    void ReconcileFolders() {
        std::unordered_set<std::string> links(workingReport.links.begin(), workingReport.links.end());
        links.insert(exchangeReport.links.begin(), exchangeReport.links.end());
        const auto throughLink = [&links](const std::string& folder) {
            if (links.empty()) return false;
            for (std::size_t slash = folder.find('/');; slash = folder.find('/', slash + 1)) {
                if (links.contains(folder.substr(0, slash))) return true;
                if (slash == std::string::npos) return false;
            }
        };
        const std::unordered_set<std::string> withFiles = FoldersHoldingFiles();
        FolderSituation situation{workingReport.folders, exchangeReport.folders, folders.Remembered(),
                                  [&withFiles](const std::string& folder) { return withFiles.contains(folder); },
                                  [&](const std::string& folder) {
                                      // A scan of some folders decides only the folders it read whole.
                                      return !scope.CoversTree(folder) || workingReport.IsUnderUnreadablePath(folder) ||
                                             exchangeReport.IsUnderUnreadablePath(folder) || throughLink(folder) ||
                                             NamedLikeAnEncryptedFile(folder);
                                  }};
        // A folder missing from one side is not removed from the other: removed while a run that was
        // cut short still has copies to make into it, it cost edits (a folder that a file deletion
        // empties still goes with that file).
        situation.mayRemoveFromWorking = false;
        situation.mayRemoveFromExchange = false;
        for (const auto& step : PlanFolders(situation)) {
            if (Stopped()) return;
            switch (step.action) {
                case FolderAction::Remember:
                    folders.Remember(step.folder);
                    break;
                case FolderAction::Forget:
                    folders.Forget(step.folder);
                    break;
                case FolderAction::CreateInWorking:
                case FolderAction::CreateInExchange:
                    CreateFolder(step.action == FolderAction::CreateInExchange, step.folder);
                    break;
                case FolderAction::RemoveFromWorking:
                case FolderAction::RemoveFromExchange:
                    break;  // not planned (see above)
            }
        }
    }

    // The folders of either side below which its walk listed a file (each folder once: a file's
    // ancestors are added until one is there already).
    std::unordered_set<std::string> FoldersHoldingFiles() const {
        std::unordered_set<std::string> holding;
        for (const Listing* listing : {&working, &exchange}) {
            for (std::size_t i = 0; i < listing->Size(); ++i) {
                const std::string& name = listing->At(i).m_name;
                for (std::size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0;
                     slash = name.rfind('/', slash - 1)) {
                    if (!holding.insert(name.substr(0, slash)).second) break;
                }
            }
        }
        return holding;
    }

    // Makes `folder` below one root, level by level and never through a link; an existing folder
    // will do. Remembered once it is there.
    void CreateFolder(bool inExchange, const std::string& folder) {
        if (!ShareStillAvailable()) return;
        const std::string& root = inExchange ? pair->m_exchangeFolder : pair->m_workingFolder;
        const std::string path = platform::JoinPath(root, folder);
        const platform::UniqueFd rootFd = platform::OpenRoot(root);
        if (!rootFd) return;
        const platform::UniqueFd parent = platform::OpenParentBeneath(rootFd.Get(), folder, true);
        bool made = false;
        if (parent) {
            const std::string last(platform::LastName(folder));
            if (::mkdirat(parent.Get(), last.c_str(), 0777) == 0) {
                made = true;
            } else if (errno == EEXIST) {
                const auto st = platform::StatAt(parent.Get(), last);
                made = st && st->isDirectory;
                errno = EEXIST;
            }
        }
        if (made) {
            WriteLog(LogLevel::DEBUG, "ScanFoldersTask - folder %s made", path);
            folders.Remember(folder);
            touched = true;
            return;
        }
        const int error = errno;
        WriteLog(LogLevel::ERROR, "ScanFoldersTask - Cannot create folder %s, error: %d", path, error);
        if (platform::CrossesLink(error)) {
            PostError(core::FormatText("Folder %s is reached through a link and is left alone", path));
        } else if (error == EEXIST) {
            PostError(core::FormatText("Cannot create folder %s: a file of that name is in the way", path));
        } else {
            PostError(core::FormatText("Cannot create folder %s: %s", path, std::string(std::strerror(error))));
        }
    }

    // Writes what the folders agreed on, once the folders themselves are on disk: a memory that
    // names a folder the disk could still lose would take it for deleted on that side.
    bool SaveFolderMemory() {
        if (!folders.IsChanged()) return true;
        if (!FlushShareFolders(*pair)) return false;
        return folders.Save(Id());
    }

    // A clean end after a password-change scan whose copies all succeeded: the share is encrypted
    // with its new password, and owes nothing any more.
    void SettleReencryption() {
        if (pair->m_reencryption != Pair::Reencryption::UnderWay || HasFileTasks(Id())) return;
        if (!service.IsReencryptionOwed(Id())) {
            pair->m_reencryption = Pair::Reencryption::NotStarted;
            return;
        }
        if (service.SetReencryptionOwed(Id(), false)) {
            pair->m_reencryption = Pair::Reencryption::NotStarted;
        } else {
            // Still owed on disk: the next start, or a full scan, encrypts the share anew.
            WriteLog(LogLevel::ERROR, "ScanFoldersTask cannot note that pair %d is re-encrypted", Id());
            pair->m_reencryption = Pair::Reencryption::Failed;
        }
    }

    // A scan of some folders leaves the writing of a large list to the checkpoints, which space
    // their saves so that writing it takes at most a thousandth of the time: the cost of a change
    // does not grow with the share. What the share agreed on since the last save is in the
    // list's journal meanwhile, so a run that is killed loses none of it. A list whose last save
    // failed is saved here, so that the failure is told.
    bool HandListToCheckpoints() {
        if (scope.IsEverything() || records.GetCount() < kListsSavedByCheckpointsFrom) return false;
        if (!records.IsChanged()) return true;
        if (records.LastSaveFailed() || !CurrentListCheckpoints()) return false;
        NoteListOutcome(Id());
        return true;
    }

    void Finish() {
        const int id = Id();
        if (Stopped()) {
            if (dirty) {
                WriteLog(LogLevel::DEBUG, "The pair %d is dirty.", id);
                service.SetDirtyPair(id, true);
            }
            return;
        }
        if (service.GetPairById(id) != pair) {
            // The share was removed (or replaced) during the scan: its list file is gone and must
            // not come back under an id that a new share may be given.
            WriteLog(LogLevel::DEBUG, "ScanFoldersTask - Pair is not found - %d", id);
            return;
        }
        if (!dirty) {
            WriteLog(LogLevel::DEBUG, "Updating List in Working folder for pair %d", id);
            const bool handedOver = HandListToCheckpoints();
            const bool listSaved = handedOver || records.SaveList(id, [this] { return FlushShareFolders(*pair); });
            const bool foldersSaved = listSaved && SaveFolderMemory();
            if (foldersSaved) {
                WriteLog(LogLevel::DEBUG, "List has been updated. The pair %d is clear now.", id);
                if (GetMessageService().HasMessagesForPair(id)) {
                    GetMessageService().RemoveMessageText(MessageError, id, ListNotSavedText(id));
                    GetMessageService().RemoveMessageText(MessageError, id, FoldersNotSavedText(id));
                }
                service.SetDirtyPair(id, false);
                // A file task that recorded its outcome after the list was copied for saving has
                // marked the share dirty, perhaps just before the line above: the share stays
                // dirty, so the next scan saves that outcome.
                // So is a change the watcher noticed after this scan listed the folders: it made the
                // share dirty, perhaps just before the line above, and the next scan must see it.
                // (A list handed to the checkpoints is still unsaved: its outcomes are in its journal.)
                if ((!handedOver && records.IsChanged()) || pair->m_changesNoticed.load() != changesBefore) {
                    service.SetDirtyPair(id, true);
                } else {
                    SettleReencryption();
                }
                NoteProgress(id);
            } else {
                // Not saved (a full disk): the share is unfinished even when this scan found it
                // clean, so a retry saves the list later; retries slow down while saving fails.
                WriteLog(LogLevel::ERROR, "ScanFoldersTask cannot save the list of pair %d", id);
                PostError(listSaved ? FoldersNotSavedText(id) : ListNotSavedText(id));
                service.SetDirtyPair(id, true);
            }
        } else {
            WriteLog(LogLevel::DEBUG, "The pair %d is dirty.", id);
            // The folders were decided all the same, and what they agreed on does not wait for the
            // copies: the retries read only the folders of their files and never decide folders, so
            // a memory kept until a clean whole scan would be lost by a run that ends before one
            // (and a folder deleted since would be made again).
            if (!SaveFolderMemory()) {
                WriteLog(LogLevel::ERROR, "ScanFoldersTask cannot save the folders of pair %d", id);
                PostError(FoldersNotSavedText(id));
            }
            service.SetDirtyPair(id, true);
        }
        if (!dirty && !touched)
            WriteLog(LogLevel::DEBUG,
                     "Scan for the pair %d is completed. List file is up to date and folders have been synchonized",
                     id);
    }
};

bool CScanFoldersTask::ListReadable(CPairService& service, Pair& pair) {
    const int id = GetShareId();
    const std::string previous = pair.GetListProblemText();
    if (!m_filesList->LoadFailed()) {
        if (!previous.empty()) {
            pair.SetListProblemText({});
            GetMessageService().RemoveMessageText(MessageError, id, previous);
        }
        return true;
    }
    if (IsInterrupted()) return false;
    // An empty list would take every file for new on both sides: nothing is decided, and the share
    // stays unfinished, so that retries read the file again (less and less often).
    const std::string text = ListUnreadableText(id, m_filesList->LoadProblem());
    WriteLog(LogLevel::ERROR, "ScanFoldersTask - the list of pair %d cannot be read; nothing is decided", id);
    if (!previous.empty() && previous != text) GetMessageService().RemoveMessageText(MessageError, id, previous);
    pair.SetListProblemText(text);
    GetMessageService().PostTextOnce(id, MessageError, text);
    service.SetDirtyPair(id, true);
    return false;
}

ScanScope CScanFoldersTask::ScopeToRead(Pair& pair, ScanMode mode) {
    ScanScope scope = pair.TakeScanScope();
    if (mode != ScanOnChange && mode != ScanDirtyRetry) return ScanScope::Everything();
    // Nothing says where to look (a scan asked for without a watcher's report): everything.
    if (scope.IsEmpty()) return ScanScope::Everything();
    return scope;
}

int CScanFoldersTask::ProcessTask() {
    if (IsInterrupted()) return 1;
    const int id = GetShareId();
    WriteLog(LogLevel::DEBUG, "ScanFoldersTask started for pair %d", id);
    auto service = CurrentPairService();
    std::shared_ptr<Pair> pair = service ? service->GetPairById(id) : nullptr;
    if (pair) TakeUpOwedReencryption(*service, *pair);
    const ScanMode mode = GetMode();
    if (mode == ScanFull || mode == ScanNewPassword) {
        GetMessageService().RemoveMessages(MessageError, id);
        GetMessageService().RemoveMessages(MessageWarning, id);
        // The user asks to try again: files under another password may ask for it again.
        PasswordRequests().ForgetDeclined(id);
    }

    if (!IsInterrupted()) {
        if (!pair) {
            WriteLog(LogLevel::ERROR, "ScanFoldersTask - Pair is not found - %d", id);
        } else if (pair->m_suspended) {
            WriteLog(LogLevel::INFO, "ScanFoldersTask - Pair is suspended, id=%d", id);
            service->SetDirtyPair(id, false);
        } else {
            if (!m_filesList || m_filesList->LoadFailed()) m_filesList = pair->GetFilesList(this);
            if (!ListReadable(*service, *pair)) return 0;
            const ScanActivityScope noted(pair->m_shareName);
            CFolderMemory folders;
            Run run{*this, *service, pair, *m_filesList, folders, {}, {}, {}, {}};
            // Taken once the count of changes is (by the run's construction): a change noticed
            // from here on is either in the folders taken or counted after the count was read.
            run.scope = ScopeToRead(*pair, mode);
            // Folders are decided only where the scan reads them whole: a scan of some folders' own
            // files leaves the share's folder memory unread and untouched.
            const bool decidesFolders = run.scope.ReadsWholeFolders();
            if (decidesFolders) (void)folders.Load(id, this);
            bool settled = false;
            run.working.Assign(CFilesList::WalkFolderTree(pair->m_workingFolder, this, run.workingReport, run.scope));
            if (!IsInterrupted())
                run.exchange.Assign(
                    CFilesList::WalkFolderTree(pair->m_exchangeFolder, this, run.exchangeReport, run.scope));
            if (!IsInterrupted()) {
                // A folder of the share that vanished or was replaced, or that is empty while the
                // list holds its files, suspends the share before anything is decided.
                if (run.ShareStillAvailable() && run.RootsHoldWhatTheListSays()) {
                    run.ReportWalkProblems(run.workingReport, pair->m_workingFolder);
                    run.ReportWalkProblems(run.exchangeReport, pair->m_exchangeFolder);
                    run.HoldVanishedMounts(ShareSide::Working, run.workingReport, pair->m_workingFolder);
                    run.HoldVanishedMounts(ShareSide::Exchange, run.exchangeReport, pair->m_exchangeFolder);
                    run.FindNonFilesAtEncryptedNames();
                    run.FilterExchangeListing();
                    if (!IsInterrupted()) {
                        run.workingFound = run.working.Left();
                        run.exchangeFound = run.exchange.Left();
                        WriteLog(LogLevel::DEBUG, "Records: %d, working files: %d, exchange files: %d",
                                 static_cast<int>(run.records.GetCount()), static_cast<int>(run.workingFound),
                                 static_cast<int>(run.exchangeFound));
                        // Decide on the whole share first, then act.
                        run.ReconcileRecords();
                        if (!IsInterrupted()) run.ReconcileNewWorkingFiles();
                        if (!IsInterrupted()) run.ReconcileNewExchangeFiles();
                        if (!IsInterrupted()) {
                            run.ApplyGuards();
                            // From here on the copies of a password change are handed out; its
                            // tasks report failures against it.
                            if (mode == ScanNewPassword) pair->m_reencryption = Pair::Reencryption::UnderWay;
                            run.Act();
                            if (decidesFolders && !run.stopDeciding && !IsInterrupted()) run.ReconcileFolders();
                            settled = !run.stopDeciding && !IsInterrupted();
                            if (mode == ScanNewPassword && (run.stopDeciding || IsInterrupted())) {
                                // Cut short: not every file was handed out, so it is owed still.
                                auto underWay = Pair::Reencryption::UnderWay;
                                pair->m_reencryption.compare_exchange_strong(underWay, Pair::Reencryption::NotStarted);
                            }
                            if (!run.stopDeciding) run.Finish();
                        } else {
                            run.Finish();
                        }
                    }
                }
            }
            run.HandBackScope(settled);
        }
    }
    WriteLog(LogLevel::DEBUG, "End processing the ScanFoldersTask for pair %d", id);
    return 0;
}

}  // namespace quorvane
