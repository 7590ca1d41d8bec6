// The tray window offscreen, with a fake host: menus, commands, icon states, popups, prompts.
#include "ui/qt/quorvane_dlg.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/message_service.h"
#include "ui/qt/password_dialog.h"
#include "ui/qt/popup_window.h"
#include "ui/qt/tray_host.h"
#include "ui/tray_texts.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::qt;

namespace {

// Answers the window from public fields that a test sets, and writes each command to one list in
// the order it arrives. Tests compare the whole list, so an extra, missing or misplaced command
// fails them. The plain queries for shares, errors and the desktop setting leave no entry.
class FakeHost : public ITrayHost {
  public:
    // The window gets a copy on each query, so a change here shows in the menu only once the
    // window asks again, for example after PairsUpdated().
    std::vector<ShareMenuInfo> shares;
    std::size_t errors = 0;
    bool confirmExit = false;
    bool newShareMade = false;
    bool startsWithDesktop = false;
    std::vector<std::string> calls;

    std::vector<ShareMenuInfo> Shares() override { return shares; }
    std::size_t ErrorCount() override { return errors; }
    void SyncAllPairs() override { calls.push_back("sync"); }
    // Its entries are "pause" and "continue", while SetPaused() below writes "paused" and
    // "unpaused". The near-identical words are two separate calls, and the pause tests check their
    // order.
    void PauseContinueAllPairs(bool pause) override { calls.push_back(pause ? "pause" : "continue"); }
    void SetPaused(bool paused) override { calls.push_back(paused ? "paused" : "unpaused"); }
    void OpenFolder(const std::string& path) override { calls.push_back("open " + path); }
    void OpenWebsite() override { calls.push_back("website"); }
    void ShowAbout(QWidget*) override { calls.push_back("about"); }
    void ShowErrors(QWidget*) override { calls.push_back("errors"); }
    bool NewShare(QWidget*) override {
        calls.push_back("new share");
        return newShareMade;
    }
    void ChangePassword(QWidget*, int id) override { calls.push_back("password " + std::to_string(id)); }
    void CancelShare(QWidget*, int id) override { calls.push_back("cancel " + std::to_string(id)); }
    void ConfirmDeletions(QWidget*, const ShareMenuInfo& share) override {
        calls.push_back("confirm deletions " + std::to_string(share.id));
    }
    void AcceptFolders(QWidget*, const ShareMenuInfo& share) override {
        calls.push_back("accept folders " + std::to_string(share.id));
    }
    bool ConfirmExit(QWidget*) override {
        calls.push_back("confirm exit");
        return confirmExit;
    }
    bool StartsWithDesktop() override { return startsWithDesktop; }
    // The setting is kept so that the window's next query sees it, which lets a test follow the
    // check mark through a full round.
    bool SetStartWithDesktop(bool on) override {
        calls.push_back(on ? "start with desktop" : "do not start with desktop");
        startsWithDesktop = on;
        return true;
    }
    // Plays a host that switches the desktop start on after a first share. The test can then see
    // whether the menu picks up a setting the user did not touch.
    void ShareCreated() override {
        calls.push_back("share created");
        startsWithDesktop = true;
    }
};

// Both folders are derived from the name: Share(4, "Photos", true) works in "/work/Photos" and
// exchanges through "/cloud/Photos.exchange". The suspended flag sets the third value to 1 as
// well.
ShareMenuInfo Share(int id, const std::string& name, bool suspended = false) {
    return ShareMenuInfo{id, name, suspended ? 1 : 0, suspended, "/work/" + name, "/cloud/" + name + ".exchange"};
}

// The texts of a menu's items, separators as "-".
QStringList Texts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Gives the first entry whose text matches exactly, or null. Tests look an entry up again after a
// command instead of keeping the pointer, because rebuilding the menu can replace its entries.
QAction* ActionWithText(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Only the length of the text matters to the popup tests, so it is a run of the same letter, which
// gives no place to break at a space.
MessagePtr Message(int type, int length) { return std::make_shared<CMessage>(type, 0, std::string(length, 'm')); }

}  // namespace

// QTest calls init() and cleanup() around each test function, and around each row of a data-driven
// one, so no calls, popups or pause state carry over from one to the next.
class QuorvaneDlgTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        host = std::make_unique<FakeHost>();
        // The window is given a reference to the host, so the host is made first here and released
        // last in cleanup().
        window = std::make_unique<CQuorvaneDlg>(*host);
        // A fixed area makes the popup positions independent of the real screen. The coordinates
        // in threePopupsStackUpwards() are worked out from these 1024 by 568 pixels.
        window->SetAvailableArea(QRect(0, 0, 1024, 568));
    }
    void cleanup() {
        window.reset();
        host.reset();
    }

    void menuWithoutShares() {
        window->CreateTray();
        const QStringList expected = {
            "Exit", "About \"Quorvane\"",    "Open Website",    "Start with the desktop", "See Errors",
            "-",    "Pause synchronization", "Synchronize all", "New Shared Folder"};
        QCOMPARE(Texts(*window->TrayMenu()), expected);
        // With no errors and no shares these three entries have nothing to act on, so they are
        // shown but disabled.
        QVERIFY(!ActionWithText(*window->TrayMenu(), "See Errors")->isEnabled());
        QVERIFY(!ActionWithText(*window->TrayMenu(), "Pause synchronization")->isEnabled());
        QVERIFY(!ActionWithText(*window->TrayMenu(), "Synchronize all")->isEnabled());
        QAction* newShare = ActionWithText(*window->TrayMenu(), "New Shared Folder");
        QCOMPARE(window->TrayMenu()->defaultAction(), newShare);
        QVERIFY(newShare->font().bold());
        QCOMPARE(window->Tray()->toolTip(), QStringLiteral("Quorvane v.2.0 \nActive: 0 \nSuspended: 0"));
    }

    void pairsUpdatedRebuildsTheShareEntries() {
        window->CreateTray();
        // The tray already exists when the shares arrive, so only PairsUpdated() can bring them
        // into the menu.
        host->shares = {Share(0, "Docs"), Share(4, "Photos", true)};
        // Twice in a row, as from two password changes: still one entry per share.
        window->PairsUpdated();
        window->PairsUpdated();
        // Nine entries without shares, plus one for each of the two shares and one more separator,
        // make 12. The check retries because the rebuild may wait for the event loop.
        QTRY_COMPARE(window->TrayMenu()->actions().size(), 12);
        const QStringList expected = {"Exit",
                                      "About \"Quorvane\"",
                                      "Open Website",
                                      "Start with the desktop",
                                      "See Errors",
                                      "-",
                                      "1. Shared Folder: 'Docs'",
                                      "2. Shared Folder: 'Photos'",
                                      "-",
                                      "Pause synchronization",
                                      "Synchronize all",
                                      "New Shared Folder"};
        // The numbers in front are positions in the list and not ids: the shares with ids 0 and 4
        // appear as 1 and 2.
        QCOMPARE(Texts(*window->TrayMenu()), expected);
        QVERIFY(ActionWithText(*window->TrayMenu(), "Synchronize all")->isEnabled());
        QCOMPARE(window->Tray()->toolTip(), QStringLiteral("Quorvane v.2.0 \nActive: 1 \nSuspended: 1"));
        QMenu* submenu = ActionWithText(*window->TrayMenu(), "2. Shared Folder: 'Photos'")->menu();
        QVERIFY(submenu);
        // The "&" marks the keyboard shortcut letter and is part of the action's text, so it has
        // to be in the expected strings. A suspended share still offers all three commands.
        QCOMPARE(Texts(*submenu), (QStringList{"Open in Windows &Explorer", "Change &password for this Shared Folder",
                                               "Cancel this Shared Folder"}));
    }

    void shareCommandsReachTheirOwnShare_data() {
        QTest::addColumn<int>("shareId");
        for (int id : {0, 99, 100, 250}) QTest::newRow(qPrintable(QString::number(id))) << id;
    }
    void shareCommandsReachTheirOwnShare() {
        QFETCH(int, shareId);
        // The ids have gaps and differ from the positions, apart from the first share's offset by
        // one. A command that passed on a position or an offset in place of the id would reach the
        // host with the wrong number.
        host->shares = {Share(0, "s0"), Share(99, "s99"), Share(100, "s100"), Share(250, "s250")};
        window->CreateTray();
        const QString name = QStringLiteral("s%1").arg(shareId);
        QMenu* submenu = nullptr;
        for (QAction* action : window->TrayMenu()->actions())
            if (action->menu() && action->text().contains("'" + name + "'")) submenu = action->menu();
        QVERIFY(submenu);
        // Triggering the whole submenu in order must give exactly three calls, each for the share
        // the submenu belongs to.
        for (QAction* action : submenu->actions()) action->trigger();
        const std::string id = std::to_string(shareId);
        QCOMPARE(host->calls, (std::vector<std::string>{"open /work/s" + id, "password " + id, "cancel " + id}));
    }

    void anOpenMenuKeepsItsShares() {
        host->shares = {Share(3, "First"), Share(8, "Second")};
        window->CreateTray();
        // popup() returns at once, unlike exec(), so the test can go on working while the menu is
        // open.
        window->TrayMenu()->popup(QPoint(10, 10));
        QTRY_VERIFY(window->TrayMenu()->isVisible());
        QMenu* first = ActionWithText(*window->TrayMenu(), "1. Shared Folder: 'First'")->menu();
        QVERIFY(first);
        // The first share goes while the menu is open: its entry still means that share, never
        // the one that moved into its place.
        host->shares = {Share(8, "Second")};
        window->PairsUpdated();
        // The new tooltip shows that the update has been handled. Only then does the next line
        // prove something, namely that the open menu kept its old entries.
        QTRY_COMPARE(window->Tray()->toolTip(), QStringLiteral("Quorvane v.2.0 \nActive: 1 \nSuspended: 0"));
        // Index 2 is the cancel entry. It must report id 3, although the host no longer lists that
        // share.
        first->actions().at(2)->trigger();
        QCOMPARE(host->calls, std::vector<std::string>{"cancel 3"});
        window->TrayMenu()->hide();
        // The postponed rebuild has happened by the time the menu is about to be shown again.
        // "Second" then holds position 1, and the count of 1 rules out a leftover or doubled
        // entry.
        emit window->TrayMenu()->aboutToShow();
        QCOMPARE(Texts(*window->TrayMenu()).count(QStringLiteral("1. Shared Folder: 'Second'")), 1);
    }

    void pauseTwiceContinuesAndSynchronises() {
        host->shares = {Share(0, "Docs")};
        window->CreateTray();
        ActionWithText(*window->TrayMenu(), "Pause synchronization")->trigger();
        QVERIFY(ActionWithText(*window->TrayMenu(), "Pause synchronization")->isChecked());
        ActionWithText(*window->TrayMenu(), "Pause synchronization")->trigger();
        QVERIFY(!ActionWithText(*window->TrayMenu(), "Pause synchronization")->isChecked());
        // Each switch tells the host its state first and then acts on the pairs. Leaving the pause
        // also starts a synchronization, so the second click adds three calls to the first one's
        // two.
        QCOMPARE(host->calls, (std::vector<std::string>{"paused", "pause", "unpaused", "continue", "sync"}));
        host->calls.clear();
        // Synchronize all while paused ends the pause.
        ActionWithText(*window->TrayMenu(), "Pause synchronization")->trigger();
        ActionWithText(*window->TrayMenu(), "Synchronize all")->trigger();
        QVERIFY(!ActionWithText(*window->TrayMenu(), "Pause synchronization")->isChecked());
        // The same five calls as for two clicks on the pause entry: "sync" appears once, so ending
        // the pause this way does not synchronize twice.
        QCOMPARE(host->calls, (std::vector<std::string>{"paused", "pause", "unpaused", "continue", "sync"}));
    }

    // The checked item shows what the desktop will do; the first share made from the tray is the
    // host's moment to switch it on by default.
    void startWithTheDesktop() {
        window->CreateTray();
        QAction* item = ActionWithText(*window->TrayMenu(), "Start with the desktop");
        QVERIFY(item && item->isCheckable() && !item->isChecked());
        item->trigger();
        // Fetched again on purpose, as the command may have rebuilt the menu and replaced the
        // entry.
        item = ActionWithText(*window->TrayMenu(), "Start with the desktop");
        QVERIFY(item->isChecked());
        item->trigger();
        QVERIFY(!ActionWithText(*window->TrayMenu(), "Start with the desktop")->isChecked());
        QCOMPARE(host->calls, (std::vector<std::string>{"start with desktop", "do not start with desktop"}));

        host->calls.clear();
        // The host is told that a share was created only when NewShare() returns true, which this
        // field decides.
        host->newShareMade = true;
        ActionWithText(*window->TrayMenu(), "New Shared Folder")->trigger();
        QCOMPARE(host->calls, (std::vector<std::string>{"new share", "share created"}));
        QVERIFY(ActionWithText(*window->TrayMenu(), "Start with the desktop")->isChecked());
    }

    void exitAsksFirst() {
        window->CreateTray();
        // The spy has to be listening before the first trigger. The host refuses by default, so
        // the first Exit asks and emits nothing, and the second is let through.
        QSignalSpy exits(window.get(), &CQuorvaneDlg::exitRequested);
        ActionWithText(*window->TrayMenu(), "Exit")->trigger();
        QCOMPARE(exits.count(), 0);
        host->confirmExit = true;
        ActionWithText(*window->TrayMenu(), "Exit")->trigger();
        QCOMPARE(exits.count(), 1);
    }

    void errorsItemFollowsTheList() {
        window->CreateTray();
        host->errors = 1;
        // The thread is joined at once, but the menu belongs to the window's own thread and
        // changes only when that thread's event loop runs. The check after it therefore retries,
        // while the later call from the window's thread is checked directly.
        std::thread([this] { window->UpdateErrorsMenu(); }).join();
        QTRY_VERIFY(ActionWithText(*window->TrayMenu(), "See Errors")->isEnabled());
        host->errors = 0;
        window->UpdateErrorsMenu();
        QVERIFY(!ActionWithText(*window->TrayMenu(), "See Errors")->isEnabled());
    }

    void trayStatesFromAnotherThread() {
        window->CreateTray();
        std::thread([this] { window->ChangeTrayIcon(TrayBusy); }).join();
        QTRY_VERIFY(window->IconState().Animating());
        // The key differs between icons with different contents, so a changed key shows that the
        // animation has moved to another frame.
        const qint64 first = window->Tray()->icon().cacheKey();
        // The frames change on the window's timer.
        QTRY_VERIFY(window->Tray()->icon().cacheKey() != first);
        // Each of the three states has to stop the animation by itself, so every round starts it
        // again first.
        for (TrayState stop : {TrayIdle, TrayErrors, TrayPaused}) {
            window->ChangeTrayIcon(TrayBusy);
            QVERIFY(window->IconState().Animating());
            window->ChangeTrayIcon(stop);
            QVERIFY(!window->IconState().Animating());
            QCOMPARE(window->IconState().State(), static_cast<int>(stop));
        }
    }

    void popupHeights_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("height");
        // 59 and 60 lie on either side of a step: one more character adds 15 pixels, and 130
        // characters add another 15. The width stays at 350 throughout.
        QTest::newRow("59") << 59 << 85;
        QTest::newRow("60") << 60 << 100;
        QTest::newRow("130") << 130 << 115;
    }
    void popupHeights() {
        QFETCH(int, length);
        QFETCH(int, height);
        window->ShowMessage(Message(MessageInformation, length));
        QTRY_COMPARE(window->Popups().size(), std::size_t{1});
        QCOMPARE(window->Popups()[0]->size(), QSize(350, height));
    }

    void threePopupsStackUpwards() {
        // The lengths give heights of 85, 115 and 100, all different, so a popup placed by a
        // neighbour's height would land in the wrong spot.
        for (int length : {59, 130, 60}) window->ShowMessage(Message(MessageInformation, length));
        QTRY_COMPARE(window->Popups().size(), std::size_t{3});
        const auto popups = window->Popups();
        // The popups sit against the right edge, at 1024 - 350 = 674. Each top is the previous one
        // less the popup's own height: 568 - 85 = 483, 483 - 115 = 368, 368 - 100 = 268.
        QCOMPARE(popups[0]->geometry(), QRect(674, 483, 350, 85));
        QCOMPARE(popups[1]->geometry(), QRect(674, 368, 350, 115));
        QCOMPARE(popups[2]->geometry(), QRect(674, 268, 350, 100));
        for (auto* popup : popups) {
            // Popups must not take the keyboard away from whatever the user is typing in. The flag
            // refuses focus later on, and the attribute keeps the showing itself from activating
            // the window.
            QVERIFY(popup->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
            QVERIFY(popup->testAttribute(Qt::WA_ShowWithoutActivating));
        }
        // The close button takes its popup away; the others stay.
        QTest::mouseClick(popups[1]->CloseButton(), Qt::LeftButton);
        QTRY_COMPARE(window->Popups().size(), std::size_t{2});
    }

    void errorPopupLinksToTheErrorList() {
        window->ShowMessage(std::make_shared<CMessage>(MessageError, 3, "Cannot decrypt report.docx"));
        window->ShowMessage(Message(MessageInformation, 10));
        QTRY_COMPARE(window->Popups().size(), std::size_t{2});
        // The popups are listed in the order their messages came, so the error is first.
        CPopupWindow* error = window->Popups()[0];
        CPopupWindow* information = window->Popups()[1];
        QVERIFY(error->IsError());
        QCOMPARE(error->HeaderColour(), QColor(255, 0, 0));
        QCOMPARE(information->HeaderColour(), QColor(115, 115, 115));
        QVERIFY(error->Link());
        QVERIFY(error->Link()->text().contains("See all error messages"));
        QVERIFY(!information->Link());
        QCOMPARE(error->Text(), QStringLiteral("Cannot decrypt report.docx"));
        emit error->Link()->linkActivated(QStringLiteral("errors"));
        QCOMPARE(host->calls, std::vector<std::string>{"errors"});
        // Following the link opens the error list but leaves both popups on the screen.
        QCOMPARE(window->Popups().size(), std::size_t{2});
    }

    void aFloodShowsAHandfulAndASummary() {
        for (int i = 0; i < 1000; ++i) window->ShowMessage(Message(MessageError, 30));
        // 1000 - 996 = 4, so four messages were shown on their own and the rest are only counted.
        QTRY_VERIFY(window->SummaryPopup() && window->SummaryPopup()->Text().startsWith("996 more messages"));
        QCOMPARE(window->Popups().size(), kMaxPopupsOnScreen);
        // Opening the menu takes every popup away.
        window->CreateTray();
        // The signal alone is enough to run what the window does before its menu opens, without
        // putting a menu on the screen.
        emit window->TrayMenu()->aboutToShow();
        QCOMPARE(window->Popups().size(), std::size_t{0});
        QVERIFY(!window->SummaryPopup());
    }

    void passwordPromptBlocksTheAskingThread() {
        // Atomic because it is read while the asking thread is still running. The other two are
        // plain variables and may be read only after join().
        std::atomic<bool> answered{false};
        bool ok = false;
        std::string password;
        std::thread asker([&] {
            ok = window->AskPassword("Password for report.docx", password, 100);
            answered = true;
        });
        // The retries run this thread's event loop, which is what lets the prompt appear while the
        // other thread waits for its answer.
        QTRY_COMPARE(window->OpenPrompts().size(), std::size_t{1});
        QVERIFY(!answered);
        PasswordDlg* prompt = window->OpenPrompts()[0];
        QCOMPARE(prompt->PromptLabel()->text(), QStringLiteral("Password for report.docx"));
        QCOMPARE(prompt->PasswordField()->echoMode(), QLineEdit::Password);
        QVERIFY(!prompt->ConfirmationField()->isVisible());
        prompt->PasswordField()->setText(QStringLiteral("s3cret"));
        prompt->accept();
        // join() does not run the event loop, so accept() must already have given the asking
        // thread all it needs to return.
        asker.join();
        QVERIFY(ok);
        QCOMPARE(password, std::string("s3cret"));
    }

    void endingAnswersNo() {
        std::string password = "unchanged";
        // Starts as true, so the final check passes only if AskPassword() really returned false.
        bool ok = true;
        std::thread asker([&] { ok = window->AskPassword("Password?", password, 100); });
        QTRY_COMPARE(window->OpenPrompts().size(), std::size_t{1});
        // Ending the prompts counts as a refusal: the waiting thread is released with false and
        // the caller's string is left as it was.
        window->EndPrompts();
        asker.join();
        QVERIFY(!ok);
        QCOMPARE(password, std::string("unchanged"));
        QTRY_COMPARE(window->OpenPrompts().size(), std::size_t{0});
        // Asked after the end: no at once.
        QVERIFY(!window->AskPassword("Password?", password, 100));
    }

    void heldShareChoicesReachTheHost() {
        ShareMenuInfo held = Share(3, "Docs");
        held.held = true;
        held.heldFromWorking = 5;
        ShareMenuInfo changed = Share(4, "Pics", true);
        changed.suspendReason = "The working folder was replaced.";
        host->shares = {held, changed};
        window->CreateTray();
        QMenu* docs = ActionWithText(*window->TrayMenu(), "1. Shared Folder: 'Docs' (held)")->menu();
        QMenu* pics = ActionWithText(*window->TrayMenu(), "2. Shared Folder: 'Pics' (folders changed)")->menu();
        QVERIFY(docs && pics);
        ActionWithText(*docs, QString::fromUtf8(kConfirmDeletionsItem))->trigger();
        ActionWithText(*pics, QString::fromUtf8(kAcceptFoldersItem))->trigger();
        // Each share offers only the entry for its own trouble: the held one has no entry for
        // accepting folders.
        QVERIFY(!ActionWithText(*docs, QString::fromUtf8(kAcceptFoldersItem)));
        const std::vector<std::string> expected = {"confirm deletions 3", "accept folders 4"};
        QCOMPARE(host->calls, expected);
    }

    void withdrawnQuestionClosesThePrompt() {
        // The withdrawal is shared between the question and whoever asks it, so the test can call
        // the prompt off while the other thread is blocked. The thread uses the question by
        // reference, which is sound because it is joined before the test ends.
        PasswordQuestion question{5, "Password for report.docx", 100, std::make_shared<PromptWithdrawal>()};
        std::string password = "unchanged";
        std::atomic<bool> ok{true};
        std::thread asker([&] { ok = window->AskSharePassword(question, password); });
        QTRY_COMPARE(window->OpenPrompts().size(), std::size_t{1});
        question.withdrawal->Withdraw();
        // The prompt has to close through this thread's event loop, so the wait comes before the
        // join, which would stop that loop from running.
        QTRY_COMPARE(window->OpenPrompts().size(), std::size_t{0});
        asker.join();
        QVERIFY(!ok);
        QCOMPARE(password, std::string("unchanged"));
    }

  private:
    // Declared before the window so that, even without cleanup(), the window would be destroyed
    // first and its reference to the host would stay valid.
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<CQuorvaneDlg> window;
};

QTEST_MAIN(QuorvaneDlgTest)
#include "quorvane_dlg_test.moc"
