#include "sync/share_actions.h"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "crypto/file_naming.h"
#include "crypto/file_obj_encryption.h"
#include "shares/pair_service.h"
#include "sync/file_list.h"
#include "sync/scan_folders_task.h"
#include "sync/task_runner.h"

namespace quorvane {

namespace {

// The exchange file `entry` holds the version its record agrees on, decrypted here already.
bool DecryptedHere(const CFileInfo& entry, const CFileInfo* record) {
    return record != nullptr && record->m_lastWriteTime == entry.m_lastWriteTime &&
           record->m_state != FileState::DecryptPending && record->m_state != FileState::DecryptFailed;
}

}  // namespace

std::size_t FilesNotYetDecrypted(int shareId) {
    auto pair = GetPairService().GetPairById(shareId);
    if (!pair) return 0;
    FolderWalkReport report;
    const std::vector<CFileInfo> exchange = CFilesList::WalkFolderTree(pair->m_exchangeFolder, nullptr, report);
    std::size_t waiting = report.complete ? 0 : 1;
    if (exchange.empty()) return waiting;
    const auto list = pair->GetFilesList(nullptr);
    const std::vector<CFileInfo> records =
        list && !list->LoadFailed() ? list->GetRecords() : std::vector<CFileInfo>{};
    std::string password = pair->GetPassword();
    const core::WipedOnExit wipePassword(password);
    std::unordered_map<std::string_view, const CFileInfo*> byName;
    byName.reserve(records.size());
    // A record holds the working or the exchange name of its file: both lead to the same key.
    for (const CFileInfo& record : records) byName.emplace(FileNameKey(record.m_name), &record);
    for (const CFileInfo& entry : exchange) {
        // Only the names the scans copy: other names are left alone there, and here too.
        const std::string_view name = entry.m_name;
        const std::string_view working = FileNameKey(name);
        if (working.size() + kEncryptedSuffix.size() != name.size()) continue;
        const auto it = byName.find(working);
        if (DecryptedHere(entry, it == byName.end() ? nullptr : it->second)) continue;
        // One that the share's password does not open (another computer's newer password, a
        // damaged file) is not one this computer could open before the change either.
        if (CFileObjEncryption::CheckPassword(platform::RootedPath(pair->m_exchangeFolder, entry.m_name), password) ==
            kEncryptionSuccess)
            ++waiting;
    }
    return waiting;
}

void DecryptWaitingFiles(int shareId) { SubmitTask(std::make_unique<CScanFoldersTask>(shareId, ScanFull)); }

PasswordChangeResult ChangeSharePassword(int shareId, const std::string& newPassword, std::size_t* notYetDecrypted) {
    CPairService& service = GetPairService();
    auto pair = service.GetPairById(shareId);
    if (!pair) return PasswordChangeResult::UnknownShare;
    if (const std::size_t waiting = FilesNotYetDecrypted(shareId); waiting > 0) {
        WriteLog(LogLevel::WARNING,
                 "ChangeSharePassword: %d files of share %d are not decrypted here yet; the password stays",
                 static_cast<int>(waiting), shareId);
        if (notYetDecrypted != nullptr) *notYetDecrypted = waiting;
        return PasswordChangeResult::NotYetDecrypted;
    }
    const bool owedBefore = service.IsReencryptionOwed(shareId);
    if (!service.SetReencryptionOwed(shareId, true)) return PasswordChangeResult::StateNotSaved;
    const std::string previous = pair->GetPassword();
    pair->SetPassword(newPassword);
    if (!service.AddUpdatePair(pair)) {
        // Nothing may be encrypted with a password that the next start would not know.
        pair->SetPassword(previous);
        if (!owedBefore) (void)service.SetReencryptionOwed(shareId, false);
        return PasswordChangeResult::ListNotSaved;
    }
    SubmitTask(std::make_unique<CScanFoldersTask>(shareId, ScanNewPassword));
    return PasswordChangeResult::Changed;
}

bool ConfirmHeldDeletions(int shareId) {
    auto pair = GetPairService().GetPairById(shareId);
    if (!pair) return false;
    pair->m_deletionsConfirmed = true;
    SubmitTask(std::make_unique<CScanFoldersTask>(shareId, ScanFull));
    return true;
}

}  // namespace quorvane
