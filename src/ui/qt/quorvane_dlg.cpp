/*
 * Runs the tray icon, its menu, the notification popups and the password prompts from one widget
 * that stays off the screen. Work that arrives on other threads is queued to the widget's thread,
 * where the Qt objects live. The menu is built from m_host through m_model; a chosen command id
 * goes back through the model to a host call. Popups share m_stack for their places and m_flood
 * for the decision to summarise. A password question is a shared request on which the asking
 * thread waits until an answer, a withdrawal or the end of the window finishes it.
 */
#include "ui/qt/quorvane_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "core/log.h"
#include "ui/held_share.h"
#include "ui/qt/password_dialog.h"
#include "ui/qt/popup_window.h"
#include "ui/qt/tray_host.h"
#include "ui/qt/tray_icons.h"
#include "ui/tray_texts.h"

namespace quorvane::ui::qt {
namespace {

constexpr int kTrayWatchIntervalMs = 2000;
// The share tip stands this long unless the pointer moves on.
constexpr int kShareTipMs = 10000;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CQuorvaneDlg::CQuorvaneDlg(ITrayHost& host) : QWidget(nullptr), m_host(host) {
    setWindowTitle(QStringLiteral("Quorvane"));
    setWindowIcon(TrayIcon("idle"));
    // Never shown: the tray icon is the program's face.
    setAttribute(Qt::WA_DontShowOnScreen);
    m_menu.setObjectName(QStringLiteral("trayMenu"));
    m_menu.setToolTipsVisible(false);
    // The menu is built anew at each opening, so it shows the host's shares of that moment. The
    // log line comes last because it counts the shares just read.
    connect(&m_menu, &QMenu::aboutToShow, this, [this] {
        CloseAllPopups();
        RebuildMenu();
        WriteLog(LogLevel::INFO, "Tray menu opened with %d share entries", static_cast<int>(m_model.Shares().size()));
    });
    connect(&m_menu, &QMenu::hovered, this, [this](QAction* action) { ShowShareTip(&m_menu, action); });
    m_animation.setInterval(static_cast<int>(kBusyFrameInterval.count()));
    // The icon is set again when NextFrame() reports a change.
    connect(&m_animation, &QTimer::timeout, this, [this] {
        if (m_iconState.NextFrame()) ShowTrayImage();
    });
    m_trayWatch.setInterval(kTrayWatchIntervalMs);
    connect(&m_trayWatch, &QTimer::timeout, this, &CQuorvaneDlg::WatchForTray);
    // The deleter does nothing: the handle lets the sinks refer to this window as a shared pointer
    // but does not own it, and a copy of it does not keep the window alive.
    m_selfHandle = std::shared_ptr<CQuorvaneDlg>(this, [](CQuorvaneDlg*) {});
    m_model.SetErrorsListed(false);
}

// Prompts end first, so that threads blocked in Ask() are released. The fallback window has no
// parent and is therefore deleted by hand.
CQuorvaneDlg::~CQuorvaneDlg() {
    EndPrompts();
    CloseAllPopups();
    if (m_summary) delete m_summary.data();
    if (m_tray) m_tray->hide();
    delete m_fallback;
}

// One object serves as both sinks; UnregisterSinks() takes both away again and belongs before the
// window's destruction.
void CQuorvaneDlg::RegisterSinks(CMessageService& service) {
    service.SetTrayIconSink(m_selfHandle);
    service.SetMessageSink(m_selfHandle);
}

void CQuorvaneDlg::UnregisterSinks(CMessageService& service) {
    service.SetTrayIconSink(nullptr);
    service.SetMessageSink(nullptr);
}

// Compares with the thread this widget belongs to, which is where its menu, timers and popups have
// to be used.
bool CQuorvaneDlg::OnWindowThread() const { return QThread::currentThread() == thread(); }

template <typename F>
void CQuorvaneDlg::OnGuiThread(F&& f) {
    // On the window's thread the work is done when this returns; from another thread it runs
    // later. Callers therefore capture values, not references to their locals.
    if (OnWindowThread()) {
        f();
    } else {
        // Dropped by Qt when the window is gone before the call is delivered.
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
    }
}

void CQuorvaneDlg::CreateTray() {
    // Fills m_model, from which RefreshTooltip() below takes its counts.
    RebuildMenu();
    m_tray = new QSystemTrayIcon(this);
    // The icon does not take ownership of the menu, which is a member and is also used by the
    // fallback window.
    m_tray->setContextMenu(&m_menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &CQuorvaneDlg::OnActivated);
    ApplyTrayState(TrayIdle);
    RefreshTooltip();
    // Shown also without a tray host: Qt embeds the icon as soon as one appears.
    m_tray->show();
    // Without a tray the same menu is offered in a window, the notice is shown once per object,
    // and a timer looks for a tray every 2 seconds.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        WriteLog(LogLevel::WARNING, "No system tray was found; the commands go to a window");
        ShowFallbackWindow();
        if (!m_noTrayTold) {
            m_noTrayTold = true;
            BuildPopup(false, QString::fromUtf8(kNoTrayText), 10000);
        }
        m_trayWatch.start();
    }
}

void CQuorvaneDlg::WatchForTray() {
    // Qt may keep its first answer about the tray, but it embeds the icon when a host appears: an
    // icon with a place on the screen counts as well.
    const bool embedded = m_tray && !m_tray->geometry().isEmpty();
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !embedded) return;
    WriteLog(LogLevel::INFO, "A system tray appeared");
    // The first success ends the watch. The fallback window is hidden, not deleted, so
    // ShowFallbackWindow() can bring it back.
    m_trayWatch.stop();
    if (m_fallback) m_fallback->hide();
    if (m_tray) m_tray->show();
}

// Built at the first call and reused later. The label carries the tooltip text, as there is no
// icon to point at.
void CQuorvaneDlg::ShowFallbackWindow() {
    if (!m_fallback) {
        m_fallback = new QWidget(nullptr, Qt::Window);
        m_fallback->setObjectName(QStringLiteral("trayFallback"));
        m_fallback->setWindowTitle(QStringLiteral("Quorvane"));
        m_fallback->setWindowIcon(TrayIcon("idle"));
        auto* layout = new QVBoxLayout(m_fallback);
        m_fallbackLabel = new QLabel(m_fallback);
        m_fallbackLabel->setTextFormat(Qt::PlainText);
        layout->addWidget(m_fallbackLabel);
        auto* button = new QPushButton(QStringLiteral("Quorvane"), m_fallback);
        button->setIcon(TrayIcon("idle"));
        // It is the tray's own menu, so opening it here also closes the popups and rebuilds the
        // entries.
        button->setMenu(&m_menu);
        layout->addWidget(button);
        // The label has just been created and is still empty; this gives it the current counts.
        RefreshTooltip();
    }
    m_fallback->show();
}

// --- tray icon ------------------------------------------------------------------------------

void CQuorvaneDlg::ChangeTrayIcon(TrayState state) {
    // The state is captured by value, as the call may be delivered after the caller has returned.
    OnGuiThread([this, state] { ApplyTrayState(state); });
}

// Does nothing when SetState() returns false. Going from one animated state to another leaves the
// running timer alone, so its interval is not started over.
void CQuorvaneDlg::ApplyTrayState(int state) {
    if (!m_iconState.SetState(state)) return;
    if (m_iconState.Animating()) {
        if (!m_animation.isActive()) m_animation.start();
    } else {
        m_animation.stop();
    }
    ShowTrayImage();
}

// Called for a new state and for a new animation frame. Either window may be missing, so both are
// checked.
void CQuorvaneDlg::ShowTrayImage() {
    const QIcon icon = TrayIcon(m_iconState.View().image);
    if (m_tray) m_tray->setIcon(icon);
    if (m_fallback) m_fallback->setWindowIcon(icon);
}

void CQuorvaneDlg::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    WriteLog(LogLevel::DEBUG, "OnTrayNotification enter %d", static_cast<int>(reason));
    // The context menu (right click) opens by itself; a left click opens the same menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) PopupMenuAtCursor();
}

void CQuorvaneDlg::PopupMenuAtCursor() { m_menu.popup(QCursor::pos()); }

// --- menu -----------------------------------------------------------------------------------

void CQuorvaneDlg::PairsUpdated() {
    // The caller may hold the pair service's lock: the shares are read later, on the window's thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // An open menu and the model behind its ids stay as they are (a changed list would send
            // the open menu's commands to other shares); the menu is rebuilt when it opens next.
            if (m_menu.isVisible()) {
                // A short-lived model that supplies the counts for the tooltip; m_model is not
                // touched.
                TrayMenuModel current;
                current.SetShares(m_host.Shares());
                RefreshTooltip(current);
            } else {
                RebuildMenu();
                RefreshTooltip(m_model);
            }
        },
        Qt::QueuedConnection);
}

void CQuorvaneDlg::UpdateErrorsMenu() {
    // Unlike a change of shares, this may act on an open menu: it switches one item on or off and
    // leaves the ids as they are.
    OnGuiThread([this] { RefreshErrorsItem(); });
}

// Finds the item by the command id that FillMenu() stored in it. The model is updated as well, so
// both agree until the next rebuild.
void CQuorvaneDlg::RefreshErrorsItem() {
    m_model.SetErrorsListed(m_host.ErrorCount() != 0);
    for (QAction* action : m_menu.actions())
        if (action->data().toInt() == ID_TRAY_ERRORS) action->setEnabled(m_host.ErrorCount() != 0);
}

void CQuorvaneDlg::RefreshTooltip() { RefreshTooltip(m_model); }

// Takes the model as an argument because PairsUpdated() may pass a newer one than the menu shows.
void CQuorvaneDlg::RefreshTooltip(const TrayMenuModel& model) {
    const QString text = FromUtf8(TrayTooltipText(model.ActiveCount(), model.SuspendedCount()));
    if (m_tray) m_tray->setToolTip(text);
    if (m_fallbackLabel) m_fallbackLabel->setText(text);
}

// Reads the host's state into the model first, then builds the menu from it. clear() removes the
// entries but leaves the submenu objects, which are collected separately. They go through
// deleteLater() because a rebuild can be started by a command from one of those submenus, whose
// signal is then still being handled.
void CQuorvaneDlg::RebuildMenu() {
    m_model.SetShares(m_host.Shares());
    m_model.SetErrorsListed(m_host.ErrorCount() != 0);
    m_model.SetStartsWithDesktop(m_host.StartsWithDesktop());
    m_menu.clear();
    // Submenus of the previous build are children of the menu.
    for (QMenu* old : m_menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    FillMenu(m_menu, m_model.Items());
}

// Calls itself for submenus, so a share's entries get the same treatment as the top level.
void CQuorvaneDlg::FillMenu(QMenu& menu, const std::vector<TrayMenuItem>& items) {
    for (const TrayMenuItem& item : items) {
        if (item.kind == TrayMenuItem::Kind::Separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (item.kind == TrayMenuItem::Kind::Submenu) {
            auto* submenu = new QMenu(FromUtf8(item.text), &menu);
            submenu->setIcon(MenuIconFor(item.icon));
            FillMenu(*submenu, item.children);
            // A submenu just closes the popups. Rebuilding here would discard the submenu that is
            // about to open; that is left to the main menu's aboutToShow.
            connect(submenu, &QMenu::aboutToShow, this, [this] { CloseAllPopups(); });
            action = menu.addMenu(submenu);
        } else {
            action = menu.addAction(MenuIconFor(item.icon), FromUtf8(item.text));
            // Copied out because `item` belongs to the list being walked, which is gone by the
            // time the action is triggered.
            const int id = item.commandId;
            connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
        }
        // RefreshErrorsItem() and ShowShareTip() read the id back from here, so submenu entries
        // get it too.
        action->setData(item.commandId);
        action->setEnabled(item.enabled);
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        if (item.isDefault) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu.setDefaultAction(action);
        }
    }
}

// The old tip is hidden first, so moving on to an entry without a tip leaves none standing. A tip
// is shown when the id belongs to a share and the entry opens a submenu, not for the commands
// inside it.
void CQuorvaneDlg::ShowShareTip(QMenu* menu, QAction* action) {
    QToolTip::hideText();
    const ShareMenuInfo* share = action ? m_model.ShareForCommand(action->data().toInt()) : nullptr;
    if (!share || !action->menu()) return;
    const ShareTip tip = ShareTipFor(*share);
    // The text is escaped before its line breaks become <br>; the other way round the tags would
    // be shown as text. Both values go into one arg() call, so a "%2" inside the title is not
    // taken for a placeholder.
    const QString html = QStringLiteral("<b>%1</b><br>%2")
                             .arg(FromUtf8(tip.title).toHtmlEscaped(), FromUtf8(tip.text).toHtmlEscaped().replace(
                                                                           QLatin1Char('\n'), QStringLiteral("<br>")));
    const QRect itemRect = menu->actionGeometry(action);
    // 20 pixels in from the entry's right edge and 50 above its top: an entry ending at 200 with
    // its top at 120 gives the point 180, 70 in the menu.
    const QPoint at = menu->mapToGlobal(QPoint(itemRect.right() - 20, itemRect.top() - 50));
    QToolTip::showText(at, html, menu, QRect(), kShareTipMs);
}

// Single entry point for commands, used by the menu actions and by the link on error popups.
// Route() turns the id into a command and its share, and an id it does not know is ignored.
// Commands that can change what the menu shows rebuild it afterwards; those that can change the
// number of shares in a state refresh the tooltip too.
void CQuorvaneDlg::RunCommand(int commandId) {
    const auto command = m_model.Route(commandId);
    if (!command) return;
    WriteLog(LogLevel::DEBUG, "CQuorvaneDlg command %d", commandId);
    switch (command->kind) {
        case TrayCommandKind::OpenFolder:
            // A share without a working folder is passed over.
            for (const auto& share : m_model.Shares())
                if (share.id == command->shareId && !share.workingFolder.empty())
                    m_host.OpenFolder(share.workingFolder);
            break;
        case TrayCommandKind::ChangePassword:
            m_host.ChangePassword(this, command->shareId);
            RebuildMenu();
            break;
        case TrayCommandKind::CancelShare:
            m_host.CancelShare(this, command->shareId);
            RebuildMenu();
            RefreshTooltip();
            break;
        case TrayCommandKind::ConfirmDeletions:
        case TrayCommandKind::AcceptFolders:
            for (const auto& share : m_model.Shares()) {
                if (share.id != command->shareId) continue;
                const ShareMenuInfo chosen = share;  // the model is rebuilt below
                if (command->kind == TrayCommandKind::ConfirmDeletions)
                    m_host.ConfirmDeletions(this, chosen);
                else
                    m_host.AcceptFolders(this, chosen);
                // Leaves the loop right after the host call, so the list is not walked any further
                // once the call may have changed it.
                break;
            }
            RebuildMenu();
            RefreshTooltip();
            break;
        case TrayCommandKind::About:
            m_host.ShowAbout(this);
            break;
        case TrayCommandKind::SyncAll:
            // Lifts the pause in the model, the host's setting and the pairs before asking for the
            // synchronisation, so SyncAllPairs() comes after the pairs were told to continue.
            m_model.SetPaused(false);
            m_host.SetPaused(false);
            m_host.PauseContinueAllPairs(false);
            m_host.SyncAllPairs();
            RebuildMenu();
            break;
        case TrayCommandKind::Website:
            m_host.OpenWebsite();
            break;
        case TrayCommandKind::Errors:
            m_host.ShowErrors(this);
            break;
        case TrayCommandKind::NewShare:
            // When NewShare() returns false, neither the menu nor the tooltip is touched.
            if (m_host.NewShare(this)) {
                m_host.ShareCreated();
                RebuildMenu();
                RefreshTooltip();
            }
            break;
        case TrayCommandKind::Pause: {
            // Toggles the model's state: if it is paused now, `pause` is false and the pairs
            // continue. Resuming also starts a synchronisation; pausing does not.
            const bool pause = !m_model.IsPaused();
            m_model.SetPaused(pause);
            m_host.SetPaused(pause);
            m_host.PauseContinueAllPairs(pause);
            if (!pause) m_host.SyncAllPairs();
            RebuildMenu();
            break;
        }
        case TrayCommandKind::StartWithDesktop:
            (void)m_host.SetStartWithDesktop(!m_model.StartsWithDesktop());
            RebuildMenu();  // shows what the desktop will do, also when the switch failed
            break;
        case TrayCommandKind::Exit:
            // Asks first and then just emits the signal; ending the program is left to whoever is
            // connected.
            if (m_host.ConfirmExit(nullptr)) emit exitRequested();
            break;
    }
}

// --- popups ---------------------------------------------------------------------------------

void CQuorvaneDlg::ShowMessage(MessagePtr message) {
    // A null message is dropped here, so BuildPopup() can use the pointer unchecked.
    if (!message) return;
    // Always queued: a popup is never built inside a caller's call, also not on this thread.
    QMetaObject::invokeMethod(
        this, [this, message] { BuildPopup(message); }, Qt::QueuedConnection);
}

void CQuorvaneDlg::BuildPopup(const MessagePtr& message) {
    WriteLog(LogLevel::DEBUG, "CQuorvaneDlg popup (%d): %s", message->Type(), message->Text());
    BuildPopup(message->Type() == MessageError, FromUtf8(message->Text()), message->ShowTimeMs());
}

// Replaces the screen's area for popups placed from now on; popups already shown are not moved.
void CQuorvaneDlg::SetAvailableArea(const QRect& area) { m_availableOverride = area; }

QRect CQuorvaneDlg::AvailableArea() const {
    if (m_availableOverride) return *m_availableOverride;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a nominal area is used, so the placing code has a rectangle to work
    // with.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Works out the height from the number of characters, looks for a free place of that size and lets
// m_flood decide whether the popup may stand or is counted in the summary. Past that decision
// *place is read without a check, so Admit() has to answer Summarise whenever it is told that
// there is no place.
void CQuorvaneDlg::BuildPopup(bool error, const QString& text, int displayTimeMs) {
    const QRect area = AvailableArea();
    m_stack.SetAvailable({area.x(), area.y(), area.width(), area.height()});
    const int height = PopupHeight(CountCharacters(text.toStdString()));
    const auto place = m_stack.Place(kPopupWidth, height);
    if (m_flood.Admit(place.has_value()) == PopupFlood::Decision::Summarise) {
        ShowSummary();
        return;
    }
    auto* popup = new CPopupWindow(error, text, displayTimeMs, height);
    connect(popup, &CPopupWindow::closeRequested, this, &CQuorvaneDlg::ClosePopup);
    connect(popup, &CPopupWindow::errorsRequested, this, [this] { RunCommand(ID_TRAY_ERRORS); });
    // Rising keys record the order of creation, which Popups() sorts by. Key 0 stands for the
    // summary in m_stack, so it must not be given to an ordinary popup.
    const int key = m_nextPopupKey++;
    m_popupKeys[popup] = key;
    // Entered before the next popup is placed, so that one finds this place taken.
    m_stack.Add(key, *place);
    popup->move(place->left, place->top);
    popup->show();
}

// Keeps a single summary: one that is already open gets the new count and its full display time
// again, and a new window is built when there is none.
void CQuorvaneDlg::ShowSummary() {
    const QString text = FromUtf8(SummaryPopupText(m_flood.Summarised()));
    if (m_summary) {
        m_summary->SetText(text);
        m_summary->Restart();
        return;
    }
    const int height = PopupHeight(CountCharacters(text.toStdString()));
    auto place = m_stack.Place(kPopupWidth, height);
    if (!place) {
        // No room left: it stands at the top of the available area, over the highest popup.
        const QRect area = AvailableArea();
        // QRect::right() is the last pixel inside, hence the + 1: for an area from 0 to 1919 the
        // left edge is 1920 - kPopupWidth, flush with the right side.
        place = PopupRect{area.right() + 1 - kPopupWidth, area.top(), kPopupWidth, height};
    }
    m_summary = new CPopupWindow(false, text, 10000, height);
    connect(m_summary.data(), &CPopupWindow::closeRequested, this, &CQuorvaneDlg::ClosePopup);
    m_stack.Add(0, *place);
    m_summary->move(place->left, place->top);
    m_summary->show();
}

// Frees the popup's place and tells m_flood, then removes the window. The summary is recognised by
// its pointer, other popups by their key.
void CQuorvaneDlg::ClosePopup(CPopupWindow* popup) {
    if (popup == m_summary) {
        m_stack.Remove(0);
        m_flood.SummaryClosed();
        m_summary = nullptr;
    } else {
        const auto it = m_popupKeys.find(popup);
        // A popup already given up can still send a request before its delayed deletion; it has no
        // key any more and is ignored.
        if (it == m_popupKeys.end()) return;
        m_stack.Remove(it->second);
        m_popupKeys.erase(it);
        m_flood.PopupClosed();
    }
    WriteLog(LogLevel::DEBUG, "CQuorvaneDlg popup closed");
    popup->hide();
    // This slot runs inside the popup's own signal, so the popup must not be deleted on the spot.
    popup->deleteLater();
}

// Clears keys, summary, places and flood count together, as they describe the same set of windows.
// The windows are hidden at once because deleteLater() waits for the event loop.
void CQuorvaneDlg::CloseAllPopups() {
    for (const auto& [popup, key] : m_popupKeys) {
        popup->hide();
        popup->deleteLater();
    }
    m_popupKeys.clear();
    if (m_summary) {
        m_summary->hide();
        m_summary->deleteLater();
        m_summary = nullptr;
    }
    m_stack.Clear();
    m_flood.Reset();
}

std::vector<CPopupWindow*> CQuorvaneDlg::Popups() const {
    std::vector<CPopupWindow*> popups;
    for (const auto& [popup, key] : m_popupKeys) popups.push_back(popup);
    // The map is not in order of age; sorting by key puts the oldest popup first. The summary has
    // no entry in the map and is left out.
    std::sort(popups.begin(), popups.end(),
              [this](CPopupWindow* a, CPopupWindow* b) { return m_popupKeys.at(a) < m_popupKeys.at(b); });
    return popups;
}

// --- password prompts -----------------------------------------------------------------------

bool CQuorvaneDlg::AskPassword(const std::string& prompt, std::string& password, std::size_t maxLength) {
    return Ask(prompt, password, maxLength, nullptr);
}

bool CQuorvaneDlg::AskSharePassword(const PasswordQuestion& question, std::string& password) {
    // Adds what a share's question has beyond a plain one: the means to withdraw it and the
    // share's code page.
    return Ask(question.prompt, password, question.maxLength, question.withdrawal, question.codePage);
}

// Blocks the caller until the question is finished. The request is registered, a dialog is opened
// for it on the window's thread, and Finish() wakes the wait below. Returns false, with `password`
// untouched, when the user cancels, the question is withdrawn or the prompts have ended.
bool CQuorvaneDlg::Ask(const std::string& prompt, std::string& password, std::size_t maxLength,
                       std::shared_ptr<PromptWithdrawal> withdrawal, int codePage) {
    auto request = std::make_shared<PromptRequest>();
    {
        std::lock_guard lock(m_promptsMutex);
        // Tested under the same lock as the registration: a request is either in the list when
        // EndPrompts() copies it, or it is refused here.
        if (m_promptsEnded) return false;
        m_prompts.push_back(request);
    }
    const QString text = FromUtf8(prompt);
    if (OnWindowThread()) {
        // Asked on the window's own thread: the prompt runs modally here.
        OpenPrompt(request, text, maxLength, withdrawal, codePage);
        // exec() keeps events running; waiting below without it would block the very thread the
        // dialog needs. When it returns, the finished handler has set the answer, so the wait
        // passes at once. There is no dialog if OpenPrompt() had already finished the request.
        if (request->dialog) request->dialog->exec();
    } else {
        QMetaObject::invokeMethod(
            this,
            [this, request, text, maxLength, withdrawal, codePage] {
                OpenPrompt(request, text, maxLength, withdrawal, codePage);
            },
            Qt::QueuedConnection);
    }
    std::unique_lock wait(request->mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    request->done.wait(wait, [&] { return request->finished; });
    std::optional<std::string> answer = std::move(request->answer);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    request->answer.reset();
    wait.unlock();
    {
        // Taken after the request's own mutex was released; the two are not held together, here or
        // in EndPrompts().
        std::lock_guard lock(m_promptsMutex);
        std::erase(m_prompts, request);
    }
    if (!answer) return false;
    password = std::move(*answer);
    return true;
}

void CQuorvaneDlg::OpenPrompt(const std::shared_ptr<PromptRequest>& request, const QString& prompt,
                              std::size_t maxLength, const std::shared_ptr<PromptWithdrawal>& withdrawal,
                              int codePage) {
    {
        std::lock_guard lock(request->mutex);
        // EndPrompts() may have finished the request while this call was still queued; then no
        // dialog appears.
        if (request->finished) return;
    }
    if (withdrawal && withdrawal->IsWithdrawn()) {
        Finish(*request, std::nullopt);
        return;
    }
    // Without a parent the prompt is a window of its own, which is how OpenPrompts() finds it.
    auto* dialog = new PasswordDlg(prompt, nullptr, PasswordDlgMode::Ask);
    dialog->SetCodePage(codePage);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("passwordPrompt"));
    // A caller's limit can just tighten the field's own: 64 allows 63 characters if the field
    // would take more, while 0 and 1 leave the field as it is.
    if (maxLength > 1 && maxLength - 1 < static_cast<std::size_t>(dialog->PasswordField()->maxLength()))
        dialog->PasswordField()->setMaxLength(static_cast<int>(maxLength - 1));
    request->dialog = dialog;
    // OK, Cancel and close() all end here. The bytes are copied, because the dialog wipes its own
    // when it is deleted.
    connect(dialog, &QDialog::finished, this, [request, dialog](int result) {
        if (result == QDialog::Accepted && dialog->Result()) {
            Finish(*request, *dialog->Result());
        } else {
            Finish(*request, std::nullopt);
        }
    });
    if (withdrawal) {
        // The engine no longer needs the answer: the question goes away by itself.
        auto withdrawn = [request, dialog] {
            Finish(*request, std::nullopt);
            dialog->close();
        };
        // With a descriptor the dialog reacts as soon as it becomes readable; without one the
        // state is polled every 250 ms. Both watchers are children of the dialog and end with it.
        if (withdrawal->Handle() >= 0) {
            auto* notifier = new QSocketNotifier(withdrawal->Handle(), QSocketNotifier::Read, dialog);
            // Holds the withdrawal, and so its descriptor, as long as it watches it.
            connect(notifier, &QSocketNotifier::activated, dialog, [withdrawal, withdrawn] { withdrawn(); });
        } else {
            auto* poll = new QTimer(dialog);
            connect(poll, &QTimer::timeout, dialog, [withdrawal, withdrawn] {
                if (withdrawal->IsWithdrawn()) withdrawn();
            });
            poll->start(250);
        }
    }
    // Returns at once; the asking thread waits on the request, not on the dialog.
    dialog->open();
}

// The first answer counts. User, withdrawal and shutdown may all try to finish the same request,
// and later calls change nothing.
void CQuorvaneDlg::Finish(PromptRequest& request, std::optional<std::string> answer) {
    std::lock_guard lock(request.mutex);
    if (request.finished) return;
    request.finished = true;
    request.answer = std::move(answer);
    request.done.notify_all();
}

// Sets the flag and copies the list under the lock, then finishes the requests after releasing it,
// since the woken askers take the same mutex to remove their entries. Dialogs are closed when this
// runs on the window's thread, as widgets must not be touched from another one.
void CQuorvaneDlg::EndPrompts() {
    std::vector<std::shared_ptr<PromptRequest>> open;
    {
        std::lock_guard lock(m_promptsMutex);
        m_promptsEnded = true;
        open = m_prompts;
    }
    for (const auto& request : open) {
        Finish(*request, std::nullopt);
        if (OnWindowThread() && request->dialog) request->dialog->close();
    }
}

// Looks through the application's top-level windows, so a visible PasswordDlg counts even if it
// was not opened by Ask().
std::vector<PasswordDlg*> CQuorvaneDlg::OpenPrompts() const {
    std::vector<PasswordDlg*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<PasswordDlg*>(widget); dialog && dialog->isVisible()) dialogs.push_back(dialog);
    return dialogs;
}

}  // namespace quorvane::ui::qt
