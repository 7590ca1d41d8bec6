#include "shares/pair_service.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "platform/file_system.h"
#include "shares/folder_validation.h"
#include "sync/file_list.h"
#include "sync/folder_memory.h"
#include "sync/outcome_journal.h"
#include "sync/password_requests.h"
#include "sync/scan_folders_task.h"
#include "sync/state_file_reader.h"
#include "sync/task_runner.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

// The live services. A password set on a pair marks them changed: the program has one service at a
// time, and one that ends must not take the marking away from another (tests, an engine restarted).
std::mutex g_liveServicesMutex;
std::vector<CPairService*> g_liveServices;

void MarkLiveServicesModified() {
    std::lock_guard lock(g_liveServicesMutex);
    for (CPairService* service : g_liveServices) service->MarkModified();
}

const char* SideWord(ShareSide side) { return side == ShareSide::Working ? "working" : "exchange"; }
const std::string& SideFolder(const Pair& pair, ShareSide side) {
    return side == ShareSide::Working ? pair.m_workingFolder : pair.m_exchangeFolder;
}

// Whether the list holds a file that was present on `side` when the record was written: a synced
// record on both sides, a pending or failed encryption on the working side, a decryption on the
// exchange side.
bool HasRecordsFor(Pair& pair, ShareSide side) {
    auto list = pair.GetFilesList(nullptr);
    if (!list) return false;
    bool found = false;
    list->ForEach([&](const CFileInfo& record) {
        if (found) return;
        switch (record.m_state) {
            case FileState::Synced:
                found = true;
                break;
            case FileState::EncryptFailed:
            case FileState::EncryptPending:
                found = side == ShareSide::Working;
                break;
            case FileState::DecryptFailed:
            case FileState::DecryptPending:
                found = side == ShareSide::Exchange;
                break;
            default:
                break;
        }
    });
    return found;
}

ShareRoots CurrentRoots(const Pair& pair) {
    ShareRoots roots;
    for (ShareSide side : {ShareSide::Working, ShareSide::Exchange}) {
        RootState& root = roots.Side(side);
        root.identity = ReadFolderIdentity(SideFolder(pair, side));
        root.mounts = MountPointsBelow(SideFolder(pair, side));
    }
    return roots;
}

}  // namespace

CPairService::ServiceLock::ServiceLock(CPairService& service, const char* operation)
    : m_service(service), m_name(std::string("m_Mutex - ") + operation) {
    WriteLog(LogLevel::LOCK, "Lock - %s", m_name);
    m_service.m_Mutex.lock();
}

CPairService::ServiceLock::~ServiceLock() {
    WriteLog(LogLevel::LOCK, "UnLock - %s", m_name);
    m_service.m_Mutex.unlock();
}

CPairService::CPairService(bool load) : m_roots(CShareRootsStore::DefaultPath().value_or("")) {
    // Watchers started by the load may already ask for this service; they reach it only once
    // it is installed, after construction, so they never see it half-built.
    {
        std::lock_guard lock(g_liveServicesMutex);
        g_liveServices.push_back(this);
    }
    Pair::SetPasswordChangedHook(MarkLiveServicesModified);
    // A state file that cannot be read only costs the remembered identities: each share adopts
    // the identity its folders have now (CheckLoadedRoots says so in the log).
    (void)m_roots.Load();
    if (load) {
        std::lock_guard lock(m_Mutex);
        LoadPairsList();
        CheckLoadedRoots();
    }
}

void CPairService::LoadPairsList() {
    if (auto standing = CPairsList::StandingRefusal()) {
        WriteLog(LogLevel::ERROR, "CPairService: the list of shares is refused until the user acts (kept as %s)",
                 standing->keptFile);
        m_pPairs.RemoveAllPairs();
        m_pPairs.MarkLoadFailed(standing->problem);
        m_listRefusal = CPairsList::RefusalText(*standing);
        return;
    }
    if (m_pPairs.LoadList(nullptr) || !m_pPairs.LoadFailed()) return;
    // Not an empty list: every share's password and folders may be in that file.
    m_listRefusal = CPairsList::RefusalText(CPairsList::RefuseDamagedFile(m_pPairs.LoadProblem()));
    WriteLog(LogLevel::ERROR, "CPairService: %s", *m_listRefusal);
}

std::optional<std::string> CPairService::ListRefusal() {
    ServiceLock lock(*this, "ListRefusal");
    return m_listRefusal;
}

bool CPairService::StartNewList() {
    ServiceLock lock(*this, "StartNewList");
    if (!m_listRefusal) return true;
    // A file put in place while the refusal stood was never read: it is kept aside too, not written over.
    if (auto path = CPairsList::GetFileName();
        !path || (platform::PathExists(*path) && !KeepStateFileAside(*path, "unreadable")))
        return false;
    if (!CPairsList::ClearRefusal()) return false;
    WriteLog(LogLevel::WARNING, "CPairService: the user accepts the loss of the list of shares; a new one begins");
    m_pPairs.AcceptLoss();
    m_listRefusal.reset();
    return true;
}

CPairService::~CPairService() {
    {
        std::lock_guard lock(g_liveServicesMutex);
        std::erase(g_liveServices, this);
    }
    if (m_modified) (void)m_pPairs.SaveList();
    m_pPairs.RemoveAllPairs();
}

std::shared_ptr<Pair> CPairService::FindPairLocked(int id, bool last) {
    std::shared_ptr<Pair> found;
    m_pPairs.ForEach([&](const std::shared_ptr<Pair>& pair) {
        if (pair->m_id != id) return;
        if (last || !found) found = pair;
    });
    return found;
}

std::shared_ptr<Pair> CPairService::GetPairById(int id) {
    ServiceLock lock(*this, "GetPairById");
    return FindPairLocked(id, /*last=*/true);
}

std::shared_ptr<CFilesList> CPairService::GetFilesList(int id, const IInterrupted* requester) {
    auto pair = GetPairById(id);
    return pair ? pair->GetFilesList(requester) : nullptr;
}

std::vector<int> CPairService::GetDirtyPairs() {
    ServiceLock lock(*this, "GetDirtyPairs");
    std::vector<int> ids;
    // A held share is retried like any other: its scans carry out everything but what is held.
    m_pPairs.ForEach([&](const std::shared_ptr<Pair>& pair) {
        if (pair->m_dirty) ids.push_back(pair->m_id);
    });
    return ids;
}

bool CPairService::SetDirtyPair(int id, bool dirty) {
    ServiceLock lock(*this, "SetDirtyPair");
    bool found = false;
    m_pPairs.ForEach([&](const std::shared_ptr<Pair>& pair) {
        if (pair->m_id != id) return;
        pair->m_dirty = dirty;
        found = true;
    });
    return found;
}

bool CPairService::SetNewPassword(int id, const std::string& password) {
    ServiceLock lock(*this, "SetNewPassword");
    bool found = false;
    for (const auto& pair : m_pPairs.GetPairs()) {
        if (pair->m_id != id) continue;
        pair->SetPassword(password);
        m_modified = true;
        (void)m_pPairs.SaveList();
        found = true;
    }
    std::shared_ptr<IPairsUpdateNotification> listener;
    {
        std::lock_guard guard(m_notificationMutex);
        listener = m_pNotification;
    }
    if (listener) listener->PairsUpdated();
    return found;
}

void CPairService::SubmitScan(int id, int mode) {
    SubmitTask(std::make_unique<CScanFoldersTask>(id, static_cast<ScanMode>(mode)));
}

void CPairService::SyncAllPairs() {
    ServiceLock lock(*this, "SyncAllPairs");
    for (const auto& pair : m_pPairs.GetPairs()) SubmitScan(pair->m_id, ScanFull);
}

void CPairService::PauseContinueAllPairs(bool pause) {
    ServiceLock lock(*this, "PauseContinueAllPairs");
    for (const auto& pair : m_pPairs.GetPairs()) {
        if (pair->m_paused == pause) continue;
        pair->m_paused = pause;
        if (pause) {
            pair->StopChangeWathcing();
        } else {
            pair->StartWatching();
        }
    }
}

int CPairService::CheckNewPairFolders(const std::string& first, const std::optional<std::string>& second,
                                      bool firstIsExchange) {
    std::vector<ShareFolders> existing;
    {
        ServiceLock lock(*this, "CheckNewPairFolders");
        for (const auto& pair : m_pPairs.GetPairs())
            existing.emplace_back(pair->m_workingFolder, pair->m_exchangeFolder);
    }
    // The watch test walks whole trees: it runs outside the lock.
    return quorvane::CheckNewPairFolders(first, second, existing, firstIsExchange);
}

bool CPairService::AddUpdatePair(std::shared_ptr<Pair> pair) {
    if (!pair) return false;
    ServiceLock lock(*this, "AddUpdatePair");
    if (pair->m_id != -1) {
        const auto pairs = m_pPairs.GetPairs();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (pairs[i]->m_id != pair->m_id || !m_pPairs.SetAt(i, pair)) continue;
            if (m_pPairs.SaveList()) return true;
            // The saved list still holds the previous entry, and so will the next start: the
            // caller learns that the change did not stay (a password change takes its old one back).
            WriteLog(LogLevel::ERROR, "CPairService::AddUpdatePair cannot save the list of shares; pair %d not updated",
                     pair->m_id);
            (void)m_pPairs.SetAt(i, pairs[i]);
            return false;
        }
        return false;
    }
    if (m_listRefusal) {
        WriteLog(LogLevel::ERROR, "CPairService::AddUpdatePair refused: the list of shares could not be read");
        return false;
    }
    if (CheckNewPairFolders(pair->m_workingFolder, pair->m_exchangeFolder) != kFoldersFit) {
        WriteLog(LogLevel::ERROR, "CPairService::AddUpdatePair adding pair is not validated: %s %s",
                 pair->m_workingFolder, pair->m_exchangeFolder);
        return false;
    }
    int largest = -1;
    m_pPairs.ForEach([&](const std::shared_ptr<Pair>& existing) { largest = std::max(largest, existing->m_id); });
    pair->m_id = largest + 1;
    // A new share starts without records. A list file under its id belongs to a share this list
    // does not hold (a removed one, or one of a list of shares that was lost): its records would make
    // the first scan take the new share's files for deleted on the other side. It is moved aside,
    // never deleted, since the share it belongs to may yet come back; one that cannot be moved
    // refuses the share. Its journal goes with it: it would add its versions to the new share's list.
    if (auto stale = CFilesList::GetListFilePath(pair->m_id); stale) {
        const std::string journal = OutcomeJournal::PathFor(*stale);
        if (platform::PathExists(journal) && !KeepStateFileAside(journal, "old") && ::unlink(journal.c_str()) != 0) {
            WriteLog(LogLevel::ERROR, "CPairService::AddUpdatePair cannot remove the old journal %s", journal);
            pair->m_id = -1;
            return false;
        }
    }
    // The folders its sides agreed on would have the new share's folders taken for deleted: forgetting
    // them is safe (a folder on one side only is then made on the other).
    if (!CFolderMemory::DeleteFile(pair->m_id)) {
        pair->m_id = -1;
        return false;
    }
    if (auto stale = CFilesList::GetListFilePath(pair->m_id); stale && platform::PathExists(*stale)) {
        WriteLog(LogLevel::WARNING, "CPairService::AddUpdatePair keeps an old list file for pair %d aside", pair->m_id);
        if (!KeepStateFileAside(*stale, "old")) {
            pair->m_id = -1;
            return false;
        }
    }
    {
        std::lock_guard listLock(m_pPairs.m_addDeleteMutex);
        m_pPairs.AddTail(pair);
    }
    // Saved before anything else is done for the share: a share the saved list does not hold
    // would be gone at the next start (a full disk, a data folder that cannot be written), so it
    // is refused and nothing of it stays.
    if (!m_pPairs.SaveList()) {
        WriteLog(LogLevel::ERROR, "CPairService::AddUpdatePair cannot save the list of shares; not added: %s %s",
                 pair->m_workingFolder, pair->m_exchangeFolder);
        {
            std::lock_guard listLock(m_pPairs.m_addDeleteMutex);
            const auto pairs = m_pPairs.GetPairs();
            for (std::size_t i = pairs.size(); i-- > 0;) {
                if (pairs[i] == pair) {
                    (void)m_pPairs.RemoveAt(i);
                    break;
                }
            }
        }
        pair->m_id = -1;
        return false;
    }
    RememberRoots(*pair);
    (void)MarkFolder(pair->m_workingFolder, kMarkWorkingFolder);
    (void)MarkFolder(pair->m_exchangeFolder, kMarkExchangeFolder);
    pair->StartWatching();
    SubmitScan(pair->m_id, ScanFull);
    return true;
}

bool CPairService::RemovePair(int id) {
    WriteLog(LogLevel::INFO, "CPairService::RemovePair pair: %d", id);
    GetMessageService().RemoveMessages(MessageError, id);
    std::shared_ptr<Pair> removed;
    {
        ServiceLock lock(*this, "RemovePair");
        const auto pairs = m_pPairs.GetPairs();
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (pairs[i]->m_id != id) continue;
            const std::string listLockName = "m_pPairs->m_addDeleteMutex - RemovePair";
            WriteLog(LogLevel::LOCK, "Lock - %s", listLockName);
            {
                std::lock_guard listLock(m_pPairs.m_addDeleteMutex);
                removed = m_pPairs.RemoveAt(i);
                if (!m_pPairs.SaveList()) {
                    // The saved list still holds the share, so the next start would bring it back
                    // with its folders unmarked and its list of versions gone: it stays instead.
                    WriteLog(LogLevel::ERROR, "CPairService::RemovePair cannot save the list of shares; pair %d kept",
                             id);
                    m_pPairs.InsertAt(i, std::move(removed));
                    removed = nullptr;
                }
            }
            WriteLog(LogLevel::LOCK, "UnLock - %s", listLockName);
            break;
        }
    }
    const bool result = removed != nullptr;
    if (removed) {
        // The watcher ends first, so that the unmarking below asks for no scan of a removed share.
        // Tasks that still hold the pair keep it.
        removed->StopChangeWathcing();
        // Nobody is to be asked for the password of a share that is gone.
        PasswordRequests().Withdraw(id);
        (void)UnmarkFolder(removed->m_workingFolder);
        (void)UnmarkFolder(removed->m_exchangeFolder);
        (void)DeleteListFile(id);
        m_roots.Forget(id);
        (void)m_roots.Save();
        removed.reset();
    }
    WriteLog(result ? LogLevel::DEBUG : LogLevel::WARNING, "Remove pair %d, rez = %d", id, result ? 1 : 0);
    return result;
}

bool CPairService::DeleteListFile(int id) {
    auto path = CFilesList::GetListFilePath(id);
    if (!path) {
        WriteLog(LogLevel::ERROR, "CPairService::DeleteListFile cannot get app data folder");
        return false;
    }
    // The journal first: one left behind would add its versions to a list under this id again.
    const std::string journal = OutcomeJournal::PathFor(*path);
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
        WriteLog(LogLevel::ERROR, "Error removing the journal %s, error: %d", journal, errno);
    (void)CFolderMemory::DeleteFile(id);
    if (::unlink(path->c_str()) == 0 || errno == ENOENT) {
        WriteLog(LogLevel::DEBUG, "List has been SUCCESSEFULLY deleted for pair %d", id);
        return true;
    }
    WriteLog(LogLevel::ERROR, "Error removing .list file for pair %d", id);
    return false;
}

int CPairService::GetPairState(int id) {
    auto pair = GetPairById(id);
    if (!pair || GetMessageService().HasMessagesForPair(id)) return PairStateErrors;
    return pair->m_suspended ? PairStateSuspended : PairStateActive;
}

bool CPairService::IsListedLocked(const Pair& pair) {
    bool listed = false;
    m_pPairs.ForEach([&](const std::shared_ptr<Pair>& candidate) { listed = listed || candidate.get() == &pair; });
    return listed;
}

void CPairService::RememberRoots(const Pair& pair) {
    ShareRoots roots = CurrentRoots(pair);
    // The new share's password was typed in the program's code page.
    roots.passwordCodePage = core::PasswordCodePage();
    m_roots.Set(pair.m_id, roots);
    // Without it the share adopts its folders' identities at the next start, as older shares do.
    (void)m_roots.Save();
}

std::optional<std::string> CPairService::RootProblem(Pair& pair, ShareSide side, bool lookForEmptiness) {
    const std::string& folder = SideFolder(pair, side);
    const auto identity = ReadFolderIdentity(folder);
    if (!identity) return std::string();
    ShareRoots roots = m_roots.Get(pair.m_id).value_or(ShareRoots{});
    RootState& root = roots.Side(side);
    if (!root.identity) {
        WriteLog(LogLevel::INFO,
                 "CPairService: the %s folder %s of share %d has no remembered identity; its current one is adopted",
                 SideWord(side), folder, pair.m_id);
        root.identity = identity;
        m_roots.Set(pair.m_id, roots);
        (void)m_roots.Save();
    } else if (!IsSameFolder(*root.identity, *identity)) {
        return core::FormatText(
            "The %s folder %s is not the share's folder any more (it was replaced, moved or unmounted); "
            "`quorvane share confirm-folders %d` accepts it as it is now",
            SideWord(side), folder, pair.m_id);
    } else if (*root.identity != *identity) {
        // The same folder under another device number (the disk on another device node, a
        // subvolume after a restart), or a record of older days that lacks the disk's own facts.
        WriteLog(LogLevel::INFO, "CPairService: the %s folder %s of share %d is the same folder; its identity is updated",
                 SideWord(side), folder, pair.m_id);
        root.identity = identity;
        m_roots.Set(pair.m_id, roots);
        (void)m_roots.Save();
    }
    if (!lookForEmptiness) return std::nullopt;
    const bool empty = RootLooksEmpty(folder);
    if (empty && !root.emptyAccepted && HasRecordsFor(pair, side)) {
        return core::FormatText(
            "The %s folder %s is empty although the share's list holds its files (a disk that is not mounted?); "
            "nothing was deleted. `quorvane share confirm-folders %d` accepts it as it is now",
            SideWord(side), folder, pair.m_id);
    }
    if (!empty && root.emptyAccepted) {
        // It holds files again: from now on its emptiness counts again.
        root.emptyAccepted = false;
        m_roots.Set(pair.m_id, roots);
        (void)m_roots.Save();
    }
    return std::nullopt;
}

std::optional<std::string> CPairService::UnavailableReason(Pair& pair, bool lookForEmptiness) {
    // Exchange folder first, as Pair::IsAvailable looks; one stat per root.
    for (ShareSide side : {ShareSide::Exchange, ShareSide::Working}) {
        if (auto problem = RootProblem(pair, side, lookForEmptiness)) return problem;
    }
    return std::nullopt;
}

void CPairService::Suspend(Pair& pair, const std::string& reason) {
    WriteLog(LogLevel::DEBUG, "Pair is suspended now: %d", pair.m_id);
    std::string text = core::FormatText(core::MessageTextOrEmpty("CPairService.pairSuspended"), pair.m_shareName);
    if (!reason.empty()) {
        WriteLog(LogLevel::WARNING, "CPairService: share %d is suspended: %s", pair.m_id, reason);
        text += "\n" + reason;
    }
    GetMessageService().PostText(0, MessageInformation, std::move(text));
    pair.StopChangeWathcing();
    pair.SetSuspendReason(reason);
    pair.m_suspended = true;
}

void CPairService::Resume(Pair& pair) {
    WriteLog(LogLevel::DEBUG, "Pair is not suspended anymore: %d", pair.m_id);
    GetMessageService().PostUserMessage(0, MessageInformation, core::MessageTextOrEmpty("CPairService.pairAlive"),
                                        pair.m_shareName);
    // A watcher that ended on its own keeps its place until stopped; resume starts a fresh one.
    pair.StopChangeWathcing();
    pair.StartWatching();
    pair.SetSuspendReason({});
    pair.m_suspended = false;
    SubmitScan(pair.m_id, ScanFull);
}

void CPairService::CheckLoadedRoots() {
    for (const auto& pair : m_pPairs.GetPairs()) (void)AdoptPasswordCodePage(pair->m_id);
    for (const auto& pair : m_pPairs.GetPairs()) {
        if (pair->m_suspended) continue;  // a folder is missing; it is looked at again when it is back
        const auto reason = UnavailableReason(*pair, /*lookForEmptiness=*/false);
        if (!reason) continue;
        WriteLog(LogLevel::WARNING, "CPairService: share %d is loaded suspended: %s", pair->m_id, *reason);
        pair->SetSuspended(true);
        pair->SetSuspendReason(*reason);
    }
}

void CPairService::CheckPairAvailability(Pair& pair) {
    std::lock_guard lock(m_Mutex);
    // A scan may still hold a share that was removed meanwhile: such a share is neither suspended
    // (no message about a share the user cancelled) nor resumed (no watcher, no scan).
    if (!IsListedLocked(pair)) return;
    const auto reason = UnavailableReason(pair, /*lookForEmptiness=*/true);
    if (pair.m_suspended && !reason) {
        Resume(pair);
    } else if (!pair.m_suspended && reason) {
        Suspend(pair, *reason);
    } else if (reason && *reason != pair.GetSuspendReason()) {
        // Still suspended, for another reason now (a folder that was missing is back, but another).
        WriteLog(LogLevel::INFO, "CPairService: share %d stays suspended: %s", pair.m_id, *reason);
        pair.SetSuspendReason(*reason);
    }
}

bool CPairService::CheckPairStillAvailable(Pair& pair) {
    std::lock_guard lock(m_Mutex);
    if (pair.m_suspended) return false;
    if (!IsListedLocked(pair)) return true;
    if (const auto reason = UnavailableReason(pair, /*lookForEmptiness=*/false)) {
        Suspend(pair, *reason);
        return false;
    }
    return true;
}

bool CPairService::CheckRootNotEmpty(Pair& pair, ShareSide side) {
    std::lock_guard lock(m_Mutex);
    if (pair.m_suspended) return false;
    if (!IsListedLocked(pair)) return true;
    if (auto problem = RootProblem(pair, side, /*lookForEmptiness=*/true)) {
        Suspend(pair, *problem);
        return false;
    }
    return true;
}

std::vector<std::string> CPairService::VanishedMounts(Pair& pair, ShareSide side) {
    const std::vector<std::string> current = MountPointsBelow(SideFolder(pair, side));
    std::lock_guard lock(m_Mutex);
    if (!IsListedLocked(pair)) return {};
    ShareRoots roots = m_roots.Get(pair.m_id).value_or(ShareRoots{});
    std::vector<std::string>& remembered = roots.Side(side).mounts;
    std::vector<std::string> vanished;
    std::set_difference(remembered.begin(), remembered.end(), current.begin(), current.end(),
                        std::back_inserter(vanished));
    std::vector<std::string> added;
    std::set_difference(current.begin(), current.end(), remembered.begin(), remembered.end(),
                        std::back_inserter(added));
    if (!added.empty()) {
        for (const auto& mount : added)
            WriteLog(LogLevel::INFO, "CPairService: %s is another file system mounted in share %d; remembered",
                     platform::JoinPath(SideFolder(pair, side), mount), pair.m_id);
        std::vector<std::string> merged;
        std::set_union(remembered.begin(), remembered.end(), current.begin(), current.end(),
                       std::back_inserter(merged));
        remembered = std::move(merged);
        m_roots.Set(pair.m_id, roots);
        (void)m_roots.Save();
    }
    return vanished;
}

int CPairService::AdoptPasswordCodePage(int id) {
    ShareRoots roots = m_roots.Get(id).value_or(ShareRoots{});
    if (roots.passwordCodePage != 0) return roots.passwordCodePage;
    roots.passwordCodePage = core::PasswordCodePage();
    WriteLog(LogLevel::INFO, "CPairService: share %d keeps the password code page %d from now on", id,
             roots.passwordCodePage);
    m_roots.Set(id, roots);
    // Should the save fail, the next run adopts the code page it has then, as this one did.
    (void)m_roots.Save();
    return roots.passwordCodePage;
}

int CPairService::PasswordCodePageOf(int id) {
    // Stored already (the usual case): read without the service lock, since the store has its own,
    // so that a password prompt never waits for a scan that holds the service.
    if (const auto roots = m_roots.Get(id); roots && roots->passwordCodePage != 0) return roots->passwordCodePage;
    std::lock_guard lock(m_Mutex);
    return AdoptPasswordCodePage(id);
}

bool CPairService::IsReencryptionOwed(int id) {
    std::lock_guard lock(m_Mutex);
    const auto roots = m_roots.Get(id);
    return roots && roots->reencryptionOwed;
}

bool CPairService::SetReencryptionOwed(int id, bool owed) {
    std::lock_guard lock(m_Mutex);
    ShareRoots roots = m_roots.Get(id).value_or(ShareRoots{});
    if (roots.reencryptionOwed == owed) return true;
    roots.reencryptionOwed = owed;
    if (!m_roots.SetAndSave(id, roots)) return false;
    WriteLog(LogLevel::INFO, "CPairService: share %d %s", id,
             owed ? "owes a re-encryption with its new password" : "is encrypted with its new password");
    return true;
}

bool CPairService::HoldsEveryDeletion(int id) {
    std::lock_guard lock(m_Mutex);
    const auto roots = m_roots.Get(id);
    return roots && roots->holdEveryDeletion;
}

bool CPairService::SetHoldsEveryDeletion(int id, bool hold) {
    std::lock_guard lock(m_Mutex);
    ShareRoots roots = m_roots.Get(id).value_or(ShareRoots{});
    if (roots.holdEveryDeletion == hold) return true;
    roots.holdEveryDeletion = hold;
    return m_roots.SetAndSave(id, roots);
}

CPairService::ConfirmResult CPairService::ConfirmFolders(int id) {
    ServiceLock lock(*this, "ConfirmFolders");
    auto pair = FindPairLocked(id, /*last=*/true);
    if (!pair) return ConfirmResult::UnknownShare;
    ShareRoots roots = CurrentRoots(*pair);
    if (!roots.working.identity || !roots.exchange.identity) return ConfirmResult::FoldersMissing;
    roots.working.emptyAccepted = RootLooksEmpty(pair->m_workingFolder);
    roots.exchange.emptyAccepted = RootLooksEmpty(pair->m_exchangeFolder);
    const auto previous = m_roots.Get(id);
    // Accepting the folders settles nothing about the password: a re-encryption owed stays owed,
    // and its code page stays.
    roots.reencryptionOwed = previous && previous->reencryptionOwed;
    // Nor is it a licence to delete: what the folders lack now is shown before it goes anywhere.
    roots.holdEveryDeletion = true;
    roots.passwordCodePage = previous ? previous->passwordCodePage : 0;
    if (!m_roots.SetAndSave(id, roots)) return ConfirmResult::NotSaved;
    WriteLog(LogLevel::INFO, "CPairService: the folders of share %d are confirmed as they are now: %s %s", id,
             pair->m_workingFolder, pair->m_exchangeFolder);
    CheckPairAvailability(*pair);
    return ConfirmResult::Confirmed;
}

void CPairService::ScanPairsFoldersAvailability() {
    WriteLog(LogLevel::DEBUG, "ScanPairsFoldersAvailability");
    ServiceLock lock(*this, "ScanPairsFoldersAvailability");
    for (const auto& pair : m_pPairs.GetPairs()) CheckPairAvailability(*pair);
}

void CPairService::ScanPairsWithoutNotification() {
    WriteLog(LogLevel::DEBUG, "ScanPairsWithoutNotification");
    // The runner's lists are asked below: the service's lock is not held meanwhile, since the
    // runner asks the service (a task's priority) while it holds them.
    std::vector<std::shared_ptr<Pair>> pairs;
    {
        ServiceLock lock(*this, "ScanPairsWithoutNotification");
        pairs = m_pPairs.GetPairs();
    }
    for (const auto& pair : pairs) {
        // Shares without a watcher, watched shares whose watcher misses changes (while it runs), and
        // now and then every share: a scan for changes reads only where the watcher saw them, and
        // this whole scan (at the scans' low priority) catches what no event told of.
        const bool safetyDue =
            !pair->m_paused && !pair->m_suspended && pair->SinceWholeScan() >= m_safetyScanInterval.load();
        if (pair->m_watchable && !(pair->m_missesChanges && !pair->m_paused) && !safetyDue) continue;
        // No watcher tells where to look: the whole share is read, by this scan or by the one that
        // waits or runs (if it took its folders already, by the next one).
        pair->AddToScanScope(ScanScope::Everything());
        // A scan of the share that waits or runs covers this rescan; a new one (same identity)
        // would stop it, so that a scan longer than the interval would never end.
        if (GetTaskRunner().HasSimilarTask(CScanFoldersTask::IdentityOf(pair->m_id))) {
            WriteLog(LogLevel::DEBUG, "ScanPairsWithoutNotification - a scan of pair %d waits or runs", pair->m_id);
            continue;
        }
        SubmitScan(pair->m_id, ScanOnChange);
    }
}

void CPairService::SetNotification(std::shared_ptr<IPairsUpdateNotification> listener) {
    std::lock_guard guard(m_notificationMutex);
    m_pNotification = std::move(listener);
}

std::vector<std::shared_ptr<Pair>> CPairService::GetPairs() {
    ServiceLock lock(*this, "GetPairs");
    return m_pPairs.GetPairs();
}

namespace {
std::mutex g_serviceSlotMutex;
std::shared_ptr<CPairService> g_service;
}  // namespace

CPairService& GetPairService() {
    {
        std::lock_guard lock(g_serviceSlotMutex);
        if (g_service) return *g_service;
    }
    // Built outside the slot lock: the load starts watchers that may ask for the service.
    auto created = std::make_shared<CPairService>();
    std::lock_guard lock(g_serviceSlotMutex);
    if (!g_service) g_service = std::move(created);
    return *g_service;
}

std::shared_ptr<CPairService> CurrentPairService() {
    std::lock_guard lock(g_serviceSlotMutex);
    return g_service;
}

void EndPairService() {
    std::shared_ptr<CPairService> ending;
    {
        std::lock_guard lock(g_serviceSlotMutex);
        ending = std::move(g_service);
    }
    ending.reset();
}

std::shared_ptr<CPairService> InstallPairService(std::shared_ptr<CPairService> service) {
    std::lock_guard lock(g_serviceSlotMutex);
    std::swap(g_service, service);
    return service;
}

}  // namespace quorvane
