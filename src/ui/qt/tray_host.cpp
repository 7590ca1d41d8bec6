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
#include "ui/message_service.h"
#include "ui/qt/add_pair_dialog.h"
#include "ui/tray_texts.h"

namespace quorvane::ui::qt {
namespace {

QString Text(const char* key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

void ShowNotReady(QWidget* owner, const char* text) {
    QMessageBox::information(owner, QStringLiteral("Quorvane"), QString::fromUtf8(text));
}

}  // namespace

std::vector<ShareMenuInfo> DesktopTrayHost::Shares() {
    std::vector<ShareMenuInfo> shares;
    auto service = CurrentPairService();
    if (!service) return shares;
    for (const auto& pair : service->GetPairs()) {
        ShareMenuInfo info;
        info.id = pair->m_id;
        info.name = pair->m_shareName;
        info.suspended = pair->m_suspended;
        info.state = service->GetPairState(pair->m_id);
        info.workingFolder = pair->m_workingFolder;
        info.exchangeFolder = pair->m_exchangeFolder;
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
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
        WriteLog(LogLevel::ERROR, "CQuorvaneDlg::OpenFolder cannot open %s", path);
}

void DesktopTrayHost::OpenWebsite() {
    const std::string site = std::string(QUORVANE_WEBSITE_TEXT) + "/";
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(site))))
        WriteLog(LogLevel::ERROR, "CQuorvaneDlg::OpenWebsite cannot open %s", site);
}

void DesktopTrayHost::ShowAbout(QWidget* owner) { ShowNotReady(owner, kNotReadyText); }

void DesktopTrayHost::ShowErrors(QWidget* owner) { ShowNotReady(owner, kNotReadyText); }

bool DesktopTrayHost::NewShare(QWidget* owner) {
    // One dialog at a time: asked again, the open one comes to the front.
    if (m_newShare) {
        m_newShare->show();
        m_newShare->raise();
        m_newShare->activateWindow();
        return false;
    }
    CAddPairOneScreen dialog(owner);
    m_newShare = &dialog;
    const bool done = dialog.exec() == QDialog::Accepted;
    m_newShare = nullptr;
    return done;
}

void DesktopTrayHost::ChangePassword(QWidget* owner, int) { ShowNotReady(owner, kNotReadyText); }

void DesktopTrayHost::CancelShare(QWidget* owner, int) { ShowNotReady(owner, kNotReadyText); }

bool DesktopTrayHost::ConfirmExit(QWidget* owner) {
    QMessageBox box(QMessageBox::Question, Text("exitMessTitle"), Text("exitMess"),
                    QMessageBox::Ok | QMessageBox::Cancel, owner);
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
    return autostart && executable && autostart->Set(on, *executable);
}

void DesktopTrayHost::ShareCreated() {
    auto autostart = core::Autostart::ForUser();
    const auto executable = platform::ExecutablePath();
    if (autostart && executable) (void)autostart->EnableByDefault(*executable);
}

}  // namespace quorvane::ui::qt
