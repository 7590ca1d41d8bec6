/*
 * Carries the tray window's commands to the process-wide pair and message services, to the desktop
 * and to the dialogs. The pair service is fetched anew for each operation and may be null: queries
 * then give an empty or zero result, and commands do nothing or report failure. Commands that ask
 * the user first fetch the service after the answer, since it can go away while a dialog's event
 * loop runs. The one piece of state kept between calls is the pointer to the open dialog for a new
 * share.
 */
#include "ui/qt/tray_host.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include "core/autostart.h"
#include "core/log.h"
#include "core/message_catalogue.h"
#include "platform/app_paths.h"
#include "shares/pair_service.h"
#include "sync/file_list.h"
#include "sync/share_actions.h"
#include "ui/held_share.h"
#include "ui/message_service.h"
#include "ui/qt/add_pair_dialog.h"
#include "ui/qt/about_dialog.h"
#include "ui/qt/error_list_dialog.h"
#include "ui/qt/share_dialogs.h"
#include "ui/tray_texts.h"
#include "ui/qt/plain_text.h"

namespace quorvane::ui::qt {
namespace {

QString Text(const char* key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

// The shares' passwords as the pair service keeps them.
class ServicePasswords : public ISharePasswords {
  public:
    // No service and an unknown id both give no password, so the password change ends with "Pair
    // is not found" in the log before any dialog opens.
    std::optional<std::string> CurrentPassword(int shareId) override {
        auto service = CurrentPairService();
        auto pair = service ? service->GetPairById(shareId) : nullptr;
        if (!pair) return std::nullopt;
        return pair->GetPassword();
    }
    int PasswordCodePage(int shareId) override {
        auto service = CurrentPairService();
        // Without a service this gives 0, which stands for the program's own code page.
        return service ? service->PasswordCodePageOf(shareId) : 0;
    }
    // Returns the engine's result unchanged, also when it starts the decryption, so the dialog
    // code can explain the refusal. The user has to run the command again afterwards; nothing here
    // repeats the change.
    PasswordChangeResult StorePassword(int shareId, const std::string& password) override {
        if (!CurrentPairService()) return PasswordChangeResult::UnknownShare;
        const PasswordChangeResult result = ChangeSharePassword(shareId, password);
        // What waits is decrypted now, with the password it came with; the user tries again after.
        if (result == PasswordChangeResult::NotYetDecrypted) DecryptWaitingFiles(shareId);
        return result;
    }
};

}  // namespace

// Builds a snapshot for the menu model, in the order of the service's list. That order matters,
// because the model derives its command ids from the positions.
std::vector<ShareMenuInfo> DesktopTrayHost::Shares() {
    std::vector<ShareMenuInfo> shares;
    auto service = CurrentPairService();
    if (!service) return shares;
    for (const auto& pair : service->GetPairs()) {
        ShareMenuInfo info;
        info.id = pair->m_id;
        info.name = pair->m_shareName;
        info.suspended = pair->m_suspended;
        // The model picks the share's icon from this number: 0 is active, 1 suspended, anything
        // else shows the error icon.
        info.state = service->GetPairState(pair->m_id);
        info.workingFolder = pair->m_workingFolder;
        info.exchangeFolder = pair->m_exchangeFolder;
        // The flag and the two counts together decide whether the menu offers to confirm
        // deletions.
        info.held = pair->m_held;
        info.heldFromWorking = pair->m_heldFromWorking;
        info.heldFromExchange = pair->m_heldFromExchange;
        // Filled for suspended shares only. A suspended share with a non-empty reason is what
        // makes the menu offer to accept the folders.
        if (info.suspended) info.suspendReason = pair->GetSuspendReason();
        // A share whose file list is not loaded keeps the default of `listedFiles`.
        if (auto list = pair->GetLoadedFilesList()) info.listedFiles = list->GetCount();
        shares.push_back(std::move(info));
    }
    return shares;
}

std::size_t DesktopTrayHost::ErrorCount() { return GetMessageService().MessageCount(); }

void DesktopTrayHost::SyncAllPairs() {
    if (auto service = CurrentPairService()) service->SyncAllPairs();
}

void DesktopTrayHost::PauseContinueAllPairs(bool pause) {
    if (auto service = CurrentPairService()) service->PauseContinueAllPairs(pause);
}

void DesktopTrayHost::SetPaused(bool paused) { GetMessageService().SetPaused(paused); }

void DesktopTrayHost::OpenFolder(const std::string& path) {
    // fromLocalFile keeps characters such as '#' or '%' in a folder name as part of the path
    // instead of reading them as URL syntax. A failure is only logged; the user gets no message.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
        WriteLog(LogLevel::ERROR, "CQuorvaneDlg::OpenFolder cannot open %s", path);
}

void DesktopTrayHost::OpenWebsite() { OpenWebPage(CAboutDlg::Website()); }

void DesktopTrayHost::ShowAbout(QWidget*) {
    CAboutDlg dialog;
    dialog.exec();
}

void DesktopTrayHost::ShowErrors(QWidget*) {
    QStringList rows;
    // The rows are text copies made before the dialog opens, so messages that arrive while it is
    // shown are not added to them.
    for (const auto& message : GetMessageService().Messages()) rows << QString::fromStdString(message->Text());
    CErrorListDlg dialog(rows, [this] { SyncAllPairs(); });
    dialog.exec();
}

bool DesktopTrayHost::NewShare(QWidget* owner) {
    // One dialog at a time: asked again, the open one comes to the front.
    if (m_newShare) {
        // exec() below runs a nested event loop, so the tray menu can call this method again while
        // the first call is still waiting. The second call returns false because it created no
        // share itself; the first reports the outcome.
        m_newShare->show();
        m_newShare->raise();
        m_newShare->activateWindow();
        return false;
    }
    CAddPairOneScreen dialog(owner);
    // Points at a dialog on the stack, so it is valid only during exec() and is cleared right
    // after.
    m_newShare = &dialog;
    const bool done = dialog.exec() == QDialog::Accepted;
    m_newShare = nullptr;
    return done;
}

void DesktopTrayHost::ChangePassword(QWidget* owner, int shareId) {
    // The adapter need only live as long as the call below, which blocks until the dialogs are
    // done. That call names the namespace because the plain name would find this method, not the
    // free function.
    ServicePasswords passwords;
    (void)qt::ChangePassword(owner, shareId, passwords);
}

void DesktopTrayHost::CancelShare(QWidget* owner, int shareId) {
    // A cast across to another base of the same object. When the owner is null or is not a message
    // sink the result is null, and a successful removal is then not announced.
    auto* window = dynamic_cast<IShowMessage*>(owner);
    RemoveSharing(
        owner, shareId,
        [](int id) {
            auto service = CurrentPairService();
            // A missing service counts as a failed removal and brings up the error box.
            return service && service->RemovePair(id);
        },
        [window](MessagePtr message) {
            if (window) window->ShowMessage(std::move(message));
        });
}

void DesktopTrayHost::ConfirmDeletions(QWidget* owner, const ShareMenuInfo& share) {
    // The caller has to keep `share` alive during the question, because its id is read after the
    // dialog closes.
    if (!AskHeldShareQuestion(owner, DeletionsQuestion(share))) return;
    if (!CurrentPairService() || !ConfirmHeldDeletions(share.id))
        QMessageBox::warning(owner, QStringLiteral("Quorvane"), QStringLiteral("The share is not there any more."));
}

void DesktopTrayHost::AcceptFolders(QWidget* owner, const ShareMenuInfo& share) {
    if (!AskHeldShareQuestion(owner, AcceptFoldersQuestion(share))) return;
    auto service = CurrentPairService();
    if (!service) return;
    QString problem;
    // Confirmed starts a synchronisation and returns; the other results only choose a text for the
    // message at the end.
    switch (service->ConfirmFolders(share.id)) {
        case CPairService::ConfirmResult::Confirmed:
            service->SyncAllPairs();
            return;
        case CPairService::ConfirmResult::UnknownShare:
            problem = QStringLiteral("The share is not there any more.");
            break;
        case CPairService::ConfirmResult::FoldersMissing:
            problem = QStringLiteral("The folders of the share are not both there; nothing was accepted.");
            break;
        case CPairService::ConfirmResult::NotSaved:
            problem = QStringLiteral("The state of the share's folders cannot be saved; nothing was accepted.");
            break;
    }
    ShowPlainMessage(owner, QMessageBox::Warning, QStringLiteral("Quorvane"), problem);
}

bool DesktopTrayHost::ConfirmExit(QWidget* owner) {
    QMessageBox box(QMessageBox::Question, Text("exitMessTitle"), Text("exitMess"),
                    QMessageBox::Ok | QMessageBox::Cancel, owner);
    // Enter confirms the exit, unlike the removal of a share, where it declines.
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

bool DesktopTrayHost::StartsWithDesktop() {
    const auto autostart = core::Autostart::ForUser();
    return autostart && autostart->IsEnabled();
}

bool DesktopTrayHost::SetStartWithDesktop(bool on) {
    auto autostart = core::Autostart::ForUser();
    const auto executable = platform::ExecutablePath();
    // False when there is no autostart for this user, when the executable's path is unknown, or
    // when the switch itself fails.
    return autostart && executable && autostart->Set(on, *executable);
}

void DesktopTrayHost::ShareCreated() {
    auto autostart = core::Autostart::ForUser();
    const auto executable = platform::ExecutablePath();
    // The result is dropped on purpose: the share exists already, whether or not the autostart
    // could be switched on.
    if (autostart && executable) (void)autostart->EnableByDefault(*executable);
}

}  // namespace quorvane::ui::qt
