#pragma once
// The program's hidden main window: it owns the tray icon with its menu, the notification popups
// and the password prompts, and is the message service's tray-icon and message sink and the pair
// service's listener. Engine threads call its interface operations from anywhere; everything they
// ask for is carried out on the window's own thread.
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shares/pair_service.h"
#include "ui/message_service.h"
#include "ui/popup_layout.h"
#include "ui/qt/popup_window.h"
#include "ui/tray_menu_model.h"
#include "ui/tray_state.h"

class QAction;
class QLabel;
class QPushButton;

namespace quorvane::ui::qt {

class ITrayHost;
class PasswordDlg;

class CQuorvaneDlg : public QWidget, public IChangeTrayIcon, public IShowMessage, public IPairsUpdateNotification {
    Q_OBJECT
  public:
    explicit CQuorvaneDlg(ITrayHost& host);
    // Closes the popups and removes the tray icon. Callers unregister the window and stop the
    // engine's threads first.
    ~CQuorvaneDlg() override;

    // Registers the window as the service's tray-icon and message sink.
    void RegisterSinks(CMessageService& service);
    void UnregisterSinks(CMessageService& service);
    // Builds the menu and the tray icon. Without a tray host the commands go to a small window
    // until a host appears.
    void CreateTray();
    // Answers every open and later password prompt with no: the program is ending.
    void EndPrompts();

    // IChangeTrayIcon, IShowMessage and IPairsUpdateNotification: callable from any thread.
    void ChangeTrayIcon(TrayState state) override;
    void ShowMessage(MessagePtr message) override;
    bool AskPassword(const std::string& prompt, std::string& password, std::size_t maxLength) override;
    // As AskPassword, and the dialog closes (answering no) once the engine withdraws the question.
    bool AskSharePassword(const PasswordQuestion& question, std::string& password) override;
    void UpdateErrorsMenu() override;
    void PairsUpdated() override;

    // Runs a menu command (by the ids of the menu model).
    void RunCommand(int commandId);
    // Opens the tray menu at the cursor (a click on the icon).
    void PopupMenuAtCursor();

    // For tests and the fallback window.
    QMenu* TrayMenu() { return &m_menu; }
    QSystemTrayIcon* Tray() { return m_tray; }
    const TrayMenuModel& Model() const { return m_model; }
    const TrayIconState& IconState() const { return m_iconState; }
    std::vector<CPopupWindow*> Popups() const;
    CPopupWindow* SummaryPopup() const { return m_summary; }
    QWidget* FallbackWindow() const { return m_fallback; }
    // The password prompts shown now.
    std::vector<PasswordDlg*> OpenPrompts() const;
    void SetAvailableArea(const QRect& area);

  signals:
    // The user confirmed Exit.
    void exitRequested();

  private:
    struct PromptRequest {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::string> answer;
        QPointer<PasswordDlg> dialog;
    };

    ITrayHost& m_host;
    TrayMenuModel m_model;
    TrayIconState m_iconState;
    QMenu m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer m_animation;
    QTimer m_trayWatch;
    QWidget* m_fallback = nullptr;
    QLabel* m_fallbackLabel = nullptr;
    std::shared_ptr<CQuorvaneDlg> m_selfHandle;

    PopupStack m_stack;
    PopupFlood m_flood;
    std::optional<QRect> m_availableOverride;
    std::map<CPopupWindow*, int> m_popupKeys;
    int m_nextPopupKey = 1;
    QPointer<CPopupWindow> m_summary;
    bool m_noTrayTold = false;

    std::mutex m_promptsMutex;
    bool m_promptsEnded = false;
    std::vector<std::shared_ptr<PromptRequest>> m_prompts;

    bool OnWindowThread() const;
    // Runs `f` on the window's thread: at once when called there, else queued.
    template <typename F>
    void OnGuiThread(F&& f);

    void ApplyTrayState(int state);
    void ShowTrayImage();
    void RebuildMenu();
    void FillMenu(QMenu& menu, const std::vector<TrayMenuItem>& items);
    void RefreshTooltip();
    void RefreshTooltip(const TrayMenuModel& model);
    void RefreshErrorsItem();
    void ShowShareTip(QMenu* menu, QAction* action);
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void WatchForTray();
    void ShowFallbackWindow();

    void BuildPopup(const MessagePtr& message);
    void BuildPopup(bool error, const QString& text, int displayTimeMs);
    void ShowSummary();
    void ClosePopup(CPopupWindow* popup);
    void CloseAllPopups();
    QRect AvailableArea() const;

    bool Ask(const std::string& prompt, std::string& password, std::size_t maxLength,
             std::shared_ptr<PromptWithdrawal> withdrawal, int codePage = 0);
    void OpenPrompt(const std::shared_ptr<PromptRequest>& request, const QString& prompt, std::size_t maxLength,
                    const std::shared_ptr<PromptWithdrawal>& withdrawal, int codePage);
    static void Finish(PromptRequest& request, std::optional<std::string> answer);
};

}  // namespace quorvane::ui::qt
