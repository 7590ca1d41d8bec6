#pragma once
// What the tray window asks of the rest of the program: the shares, the engine's pause and
// synchronisation, the desktop (file manager, browser) and the dialogs. The program's host works
// on the pair service and the message service; tests give a fake.
#include <QDialog>
#include <QPointer>
#include <cstddef>
#include <string>
#include <vector>

#include "ui/tray_menu_model.h"

class QWidget;

namespace quorvane::ui::qt {

class ITrayHost {
  public:
    virtual ~ITrayHost() = default;
    // The shares in list order with their state.
    virtual std::vector<ShareMenuInfo> Shares() = 0;
    // Listed errors (not warnings).
    virtual std::size_t ErrorCount() = 0;
    virtual void SyncAllPairs() = 0;
    virtual void PauseContinueAllPairs(bool pause) = 0;
    // The message service's paused flag (it switches the tray icon).
    virtual void SetPaused(bool paused) = 0;
    virtual void OpenFolder(const std::string& path) = 0;
    virtual void OpenWebsite() = 0;
    virtual void ShowAbout(QWidget* owner) = 0;
    virtual void ShowErrors(QWidget* owner) = 0;
    // True when a share was created.
    virtual bool NewShare(QWidget* owner) = 0;
    virtual void ChangePassword(QWidget* owner, int shareId) = 0;
    virtual void CancelShare(QWidget* owner, int shareId) = 0;
    // The choices for a share the engine holds: each asks first, saying what will happen.
    virtual void ConfirmDeletions(QWidget* owner, const ShareMenuInfo& share) = 0;
    virtual void AcceptFolders(QWidget* owner, const ShareMenuInfo& share) = 0;
    // Asks before the program ends; true to end.
    virtual bool ConfirmExit(QWidget* owner) = 0;
    // "Start with the desktop": whether the desktop starts the program at login, and the switch
    // (true when it took). A host without a desktop session has neither.
    virtual bool StartsWithDesktop() { return false; }
    virtual bool SetStartWithDesktop(bool /*on*/) { return false; }
    // A share was created from the tray: the moment to switch the start with the desktop on by
    // default, as users of a tray program expect.
    virtual void ShareCreated() {}
};

// The program's host: the process-wide pair and message services, the desktop's default
// handlers, the dialogs, and for the dialogs that are not built yet a box that says so.
class DesktopTrayHost : public ITrayHost {
  public:
    std::vector<ShareMenuInfo> Shares() override;
    std::size_t ErrorCount() override;
    void SyncAllPairs() override;
    void PauseContinueAllPairs(bool pause) override;
    void SetPaused(bool paused) override;
    void OpenFolder(const std::string& path) override;
    void OpenWebsite() override;
    void ShowAbout(QWidget* owner) override;
    void ShowErrors(QWidget* owner) override;
    bool NewShare(QWidget* owner) override;
    void ChangePassword(QWidget* owner, int shareId) override;
    void CancelShare(QWidget* owner, int shareId) override;
    void ConfirmDeletions(QWidget* owner, const ShareMenuInfo& share) override;
    void AcceptFolders(QWidget* owner, const ShareMenuInfo& share) override;
    bool ConfirmExit(QWidget* owner) override;
    bool StartsWithDesktop() override;
    bool SetStartWithDesktop(bool on) override;
    void ShareCreated() override;
    // The open "New Shared Folder" dialog, if any.
    QDialog* OpenNewShareDialog() const { return m_newShare; }

  private:
    QPointer<QDialog> m_newShare;
};

}  // namespace quorvane::ui::qt
