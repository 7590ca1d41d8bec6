#include "sync/share_actions.h"

#include <memory>

#include "shares/pair_service.h"
#include "sync/scan_folders_task.h"
#include "sync/task_runner.h"

namespace quorvane {

PasswordChangeResult ChangeSharePassword(int shareId, const std::string& newPassword) {
    CPairService& service = GetPairService();
    auto pair = service.GetPairById(shareId);
    if (!pair) return PasswordChangeResult::UnknownShare;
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
