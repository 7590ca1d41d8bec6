// The "New Shared Folder" dialog offscreen, on the real engine with temporary folders: a share made
// in the dialog, joined from a second data folder, and opened by the command line and back; the
// refusals with their texts; Cancel; the help page; one dialog at a time; the keyboard.
#include "ui/qt/add_pair_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/engine.h"
#include "core/app_data_folder.h"
#include "core/password_code_page.h"
#include "crypto/file_naming.h"
#include "platform/file_system.h"
#include "shares/pair_service.h"
#include "support/process.h"
#include "support/recording_sink.h"
#include "support/temp_folder.h"
#include "ui/message_service.h"
#include "ui/qt/tray_host.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::qt;
using namespace std::chrono_literals;

namespace {

// Answers the folder pickers from a list and remembers how they were opened.
struct PickerScript {
    explicit PickerScript(std::initializer_list<std::optional<std::string>> list = {}) : answers(list) {}
    // Taken from the front, one for each time a picker opens; an empty optional, like an exhausted
    // list, means that no folder was chosen.
    std::deque<std::optional<std::string>> answers;
    QStringList opened;  // "title|preselected"

    CAddPairOneScreen::FolderPicker Picker() {
        // The function keeps a pointer to this object, so the script must stay alive for as long
        // as buttons of the dialog may be clicked.
        return [this](QWidget*, const QString& title, const QString& preselected) -> std::optional<std::string> {
            // Noted before the answers are looked at, so an opening that gets no folder is
            // recorded too.
            opened << title + "|" + preselected;
            if (answers.empty()) return std::nullopt;
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

// Closes every message box that opens, keeping its caption and text.
class BoxAnswerer : public QObject {
  public:
    // A click that leads to a message box does not return until the box is closed, so the test
    // cannot answer it in its next line. The timer fires inside the box's own event loop and
    // presses OK there, after which the click returns and the test goes on. Nothing happens on a
    // tick without a modal message box.
    BoxAnswerer() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            // Caption and text are read before the click, as the click closes the box. Only boxes
            // with an OK button can be answered this way.
            seen << box->windowTitle() + "|" + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        m_timer.start(5);
    }
    QStringList seen;

  private:
    QTimer m_timer;
};

// Keeps the messages the engine and the dialog post.
// Types text as a user would, one character at a time (also characters beyond ASCII).
void Type(QWidget* widget, const QString& text) {
    // The line edit takes the text of the event, so no key code is needed. A QChar is one UTF-16
    // unit, which is enough for the letters used here; a character outside the basic plane would
    // arrive as two events. Text is added to what the field already holds, and the focus does not
    // move.
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

std::string Std(const QString& text) { return text.toStdString(); }

// The literal is split because "e" is a hexadecimal digit: written in one piece, the escape \x9F
// would swallow it.
const char* const kPassword =
    "Gr\xC3\xBC\xC3\x9F"
    "e";  // "Grüße": beyond ASCII, inside code page 1252

}  // namespace

// Takes the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QStringList urls;
    // Must be invokable and keep this name, since QDesktopServices finds the handler by the string
    // "Open".
    Q_INVOKABLE void Open(const QUrl& url) { urls << url.toString(); }
};

// QtTest runs the private slots as tests and calls init before and cleanup after each of them,
// also when a test fails. The folder, the recorder and the engine are therefore made anew for a
// test, while the message service, the pair service, the code page and the data folder setting are
// global to the process and have to be put back by hand.
class AddPairDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        // Comes first, as the data folder is placed inside it.
        root = std::make_unique<testing::TempFolder>();
        // A fixed code page makes the password checks independent of the machine's own settings.
        core::SetPasswordCodePage(1252);
        UseDataFolder("one");
        recorder = std::make_shared<quorvane::testing::RecordingSink>();
        GetMessageService().SetMessageSink(recorder);
    }

    void cleanup() {
        // The engine stops before the pair service ends, and the temporary folder goes last, so
        // that nothing still works on files that are being deleted. Tests that never started an
        // engine pass through here as well.
        StopEngine();
        EndPairService();
        // The service outlives the test: without this the next test would find this one's recorder
        // and messages.
        GetMessageService().SetMessageSink(nullptr);
        GetMessageService().RemoveMessages(MessageError, -1);
        GetMessageService().RemoveMessages(MessageInformation, -1);
        core::SetAppDataFolderOverride("");
        core::SetPasswordCodePage(0);
        root.reset();
    }

    // Shows that the dialog, the engine and the command line turn the same typed password into the
    // same key, in both directions, and that a second data folder can join through the exchange
    // folder alone.
    void createThenJoinFromASecondComputer() {
        // The command line puts a file into the exchange folder with the password.
        const std::string exchange = *root / "cloud/Plans.exchange";
        testing::WriteFile(*root / "cli.txt", "from the command line\n");
        // Made before the share exists, so the dialog later meets an exchange folder that already
        // holds a file.
        QVERIFY(platform::CreateFolders(exchange));
        auto r = Cli({"encrypt-file", "--password-stdin", *root / "cli.txt", exchange + "/cli.txt.encrypted"});
        QVERIFY2(r.exitCode == 0, r.err.c_str());

        // First computer: a working folder first, the cloud folder as the exchange folder's place.
        const std::string working = *root / "one/Plans";
        testing::WriteFile(working + "/a.txt", "from the dialog\n");
        StartEngine();
        {
            CAddPairOneScreen dialog;
            // The first answer goes to the first button and the second to the second. The second
            // is only the parent folder; the dialog adds "Plans.exchange" to it.
            PickerScript pickers{{working, *root / "cloud"}};
            dialog.SetFolderPicker(pickers.Picker());
            dialog.show();
            QTest::mouseClick(dialog.FirstButton(), Qt::LeftButton);
            // The label shows the path shortened to 50, so the full path is checked in the
            // tooltip.
            QCOMPARE(dialog.FirstText()->text(), QString::fromStdString(ShortenPath(working, 50)));
            QVERIFY(dialog.FirstText()->toolTip().contains(QString::fromStdString(working)));
            QVERIFY(dialog.FirstMark()->isVisibleTo(&dialog));
            // The name is taken from the last part of the chosen folder.
            QCOMPARE(dialog.NameEdit()->text(), QStringLiteral("Plans"));
            QCOMPARE(dialog.SecondButton()->text(), QStringLiteral("Select Location for Exchange Folder"));
            QVERIFY(!dialog.CreateButton()->isEnabled());
            QTest::mouseClick(dialog.SecondButton(), Qt::LeftButton);
            // Index 1 is the second opening; the part before the '|' is the picker's title.
            QCOMPARE(pickers.opened.at(1).section('|', 0, 0), QStringLiteral("Create an Exchange Folder"));
            QVERIFY(dialog.SecondMark()->isVisibleTo(&dialog));
            QVERIFY(dialog.SecondText()->text().endsWith(QStringLiteral("/cloud/Plans.exchange")));
            Type(dialog.PasswordEdit(), QString::fromUtf8(kPassword));
            // One filled password field is not enough: the button waits until the confirmation
            // matches.
            QVERIFY(!dialog.CreateButton()->isEnabled());
            Type(dialog.ConfirmationEdit(), QString::fromUtf8(kPassword));
            QVERIFY(dialog.PasswordMark()->isVisibleTo(&dialog));
            QVERIFY(dialog.CreateButton()->isEnabled());
            // Enter in the last field presses "Create Share".
            QApplication::setActiveWindow(&dialog);
            // Focus only takes effect in an active window, so the wait has to come before
            // setFocus.
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            dialog.ConfirmationEdit()->setFocus();
            QTest::keyClick(dialog.ConfirmationEdit(), Qt::Key_Return);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QVERIFY(Contains(recorder->Texts(), "Congratulations! Your Shared Folder has been successefully created."));
        // The files are exchanged in the background, so reading them before the engine is idle
        // would be a race.
        QVERIFY(engine->WaitUntilIdle(60s));
        // The password typed in the dialog opened the command line's file, and its own file opens
        // from the command line.
        QCOMPARE(testing::ReadFile(working + "/cli.txt"), std::string("from the command line\n"));
        QVERIFY(testing::FileExists(exchange + "/a.txt.encrypted"));
        // The way back: the file that the engine encrypted is opened with the password that Cli
        // writes to standard input.
        r = Cli({"decrypt-file", "--password-stdin", exchange + "/a.txt.encrypted", *root / "back.txt"});
        QVERIFY2(r.exitCode == 0, r.err.c_str());
        QCOMPARE(testing::ReadFile(*root / "back.txt"), std::string("from the dialog\n"));

        // Second computer: another data folder; the cloud folder holds one exchange folder, which the
        // dialog takes, and the shared folder is made beside the second computer's files.
        StopEngine();
        // Both computers live in one process, so the first one's pairs have to be dropped before
        // the data folder changes. From here on only the cloud folder links the two.
        EndPairService();
        UseDataFolder("two");
        QVERIFY(platform::CreateFolders(*root / "two"));
        StartEngine();
        {
            CAddPairOneScreen dialog;
            PickerScript pickers{{*root / "cloud", *root / "two"}};
            dialog.SetFolderPicker(pickers.Picker());
            dialog.show();
            QTest::mouseClick(dialog.FirstButton(), Qt::LeftButton);
            // The picker answered with "cloud"; since that holds a single exchange folder, the
            // dialog goes down to "cloud/Plans.exchange" by itself.
            QCOMPARE(dialog.Rules().FirstFolder(), exchange);
            QCOMPARE(dialog.NameEdit()->text(), QStringLiteral("Plans.exchange"));
            QCOMPARE(dialog.SecondButton()->text(), QStringLiteral("Select Location for Shared Folder"));
            QVERIFY(dialog.PasswordEdit()->toolTip().contains(QStringLiteral("Use the same password")));
            QTest::mouseClick(dialog.SecondButton(), Qt::LeftButton);
            QCOMPARE(pickers.opened.at(1).section('|', 0, 0), QStringLiteral("Create a Shared Folder"));
            Type(dialog.PasswordEdit(), QString::fromUtf8(kPassword));
            Type(dialog.ConfirmationEdit(), QString::fromUtf8(kPassword));
            QTest::mouseClick(dialog.CreateButton(), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QVERIFY(engine->WaitUntilIdle(60s));
        // The name field showed "Plans.exchange", but the shared folder is made without the
        // ending: "two/Plans".
        QCOMPARE(testing::ReadFile(*root / "two/Plans/a.txt"), std::string("from the dialog\n"));
        QCOMPARE(testing::ReadFile(*root / "two/Plans/cli.txt"), std::string("from the command line\n"));
        // The success text was seen by the recorder, yet the service itself must not hold any
        // message at the end.
        QVERIFY(GetMessageService().Messages().empty());
    }

    void refusalsShowTheirTexts() {
        const std::string many = *root / "many";
        QVERIFY(platform::CreateFolders(many + "/A.exchange"));
        QVERIFY(platform::CreateFolders(many + "/B.exchange"));
        const std::string working = *root / "w";
        QVERIFY(platform::CreateFolders(working));
        const struct {
            const char* name;
            std::vector<std::optional<std::string>> answers;
            int clicks;  // 1: the first folder only; 2: the second too
            // Caption and text joined by '|', as BoxAnswerer records them.
            QString box;
            bool firstAccepted;
        } cases[] = {
            {"root",
             {std::string("/")},
             1,
             "This folder can not be selected.|You can not share the entire directory. Please select one folder.",
             false},
            {"several exchange folders",
             {many},
             1,
             "This folder can not be selected.|Selected folder contains several Exchange folders. Please select "
             "Exchange folder directly.",
             false},
            {"second folder inside the first",
             {working, working},
             2,
             "This folder can not be selected.|Please make sure that this folder is not already used as Shared or "
             "Exchange Folder and that it does not include and is not included in an existing Shared or Exchange "
             "Folder.",
             true},
        };
        for (const auto& c : cases) {
            CAddPairOneScreen dialog;
            PickerScript pickers;
            pickers.answers.assign(c.answers.begin(), c.answers.end());
            dialog.SetFolderPicker(pickers.Picker());
            dialog.show();
            // Made anew in each round, so it holds only the boxes of this case.
            BoxAnswerer boxes;
            QTest::mouseClick(dialog.FirstButton(), Qt::LeftButton);
            if (c.clicks == 2) QTest::mouseClick(dialog.SecondButton(), Qt::LeftButton);
            // Comparing the whole list also fails on a box too many, not only on a wrong text.
            QVERIFY2(boxes.seen == QStringList{c.box}, c.name);
            // A refused second folder does not undo the first: its mark stays in the last case.
            QVERIFY2(dialog.FirstMark()->isVisibleTo(&dialog) == c.firstAccepted, c.name);
            QVERIFY2(!dialog.SecondMark()->isVisibleTo(&dialog), c.name);
            QVERIFY2(!dialog.CreateButton()->isEnabled(), c.name);
        }
        // The refused second folder was not made.
        QVERIFY(!testing::FileExists(working + "/w.exchange"));
    }

    void aCharacterOutsideTheCodePageIsRefused() {
        CAddPairOneScreen dialog;
        PickerScript pickers{{*root / "w", root->Path()}};
        QVERIFY(platform::CreateFolders(*root / "w"));
        dialog.SetFolderPicker(pickers.Picker());
        dialog.show();
        QTest::mouseClick(dialog.FirstButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.SecondButton(), Qt::LeftButton);
        const QString cyrillic = QString::fromUtf8("\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C");
        Type(dialog.PasswordEdit(), cyrillic);
        // Both fields hold the same text, so the refusal can only come from the code page and not
        // from a mismatch.
        Type(dialog.ConfirmationEdit(), cyrillic);
        QVERIFY(dialog.PasswordProblem()->isVisibleTo(&dialog));
        QVERIFY2(dialog.PasswordProblem()->text().contains(QStringLiteral("character 1 of the password cannot be "
                                                                          "written in code page 1252")),
                 Std(dialog.PasswordProblem()->text()).c_str());
        QVERIFY(!dialog.PasswordMark()->isVisibleTo(&dialog));
        QVERIFY(!dialog.CreateButton()->isEnabled());
        // Nothing was dropped: the field holds what was typed, and a password the code page holds
        // takes the refusal away.
        QCOMPARE(dialog.PasswordEdit()->text(), cyrillic);
        // Type adds to the text in the field, so both have to be emptied first.
        dialog.PasswordEdit()->clear();
        dialog.ConfirmationEdit()->clear();
        Type(dialog.PasswordEdit(), QStringLiteral("plain"));
        Type(dialog.ConfirmationEdit(), QStringLiteral("plain"));
        QVERIFY(!dialog.PasswordProblem()->isVisibleTo(&dialog));
        QVERIFY(dialog.CreateButton()->isEnabled());
    }

    void cancelLeavesEverythingUnchanged() {
        const std::string working = *root / "w";
        QVERIFY(platform::CreateFolders(working));
        const struct {
            const char* name;
            bool escape;
        } cases[] = {{"Cancel button", false}, {"Escape", true}};
        // Both ways use the same folder: the second round would already fail at its buttons if the
        // first had left a share behind.
        for (const auto& c : cases) {
            CAddPairOneScreen dialog;
            PickerScript pickers{{working, root->Path()}};
            dialog.SetFolderPicker(pickers.Picker());
            dialog.show();
            QTest::mouseClick(dialog.FirstButton(), Qt::LeftButton);
            QTest::mouseClick(dialog.SecondButton(), Qt::LeftButton);
            Type(dialog.PasswordEdit(), QStringLiteral("pw"));
            Type(dialog.ConfirmationEdit(), QStringLiteral("pw"));
            // The form is complete at this point, so it is the cancelling, and not a missing
            // entry, that prevents the share.
            QVERIFY2(dialog.CreateButton()->isEnabled(), c.name);
            if (c.escape)
                QTest::keyClick(dialog.ConfirmationEdit(), Qt::Key_Escape);
            else
                QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            QVERIFY2(dialog.result() == QDialog::Rejected, c.name);
        }
        QVERIFY(GetPairService().GetPairs().empty());
        // This is where the list of pairs would lie in the data folder that init chose.
        QVERIFY(!testing::FileExists(*root / "one/Quorvane/pairs.list"));
        QVERIFY(recorder->Texts().empty());
    }

    void helpOpensTheAboutPage() {
        UrlCatcher catcher;
        // Sends the address to the catcher instead of a browser. Both schemes are caught, as the
        // address comes from a build setting.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
        CAddPairOneScreen dialog;
        dialog.show();
        QTest::mouseClick(dialog.HelpButton(), Qt::LeftButton);
        // Taken back before the comparison, because a failing QCOMPARE leaves the function at
        // once.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(catcher.urls, QStringList{QStringLiteral(QUORVANE_WEBSITE_TEXT "/about/")});
    }

    void askedTwiceTheOpenDialogComesToTheFront() {
        DesktopTrayHost host;
        // The starting values are the wrong answers, so the test fails if the timer's function
        // never runs.
        int dialogsSeen = -1;
        bool secondAnswer = true;
        // The first NewShare does not return while its dialog is open. The timer fires inside the
        // dialog's event loop, asks a second time, counts the visible dialogs and then closes the
        // one that is open.
        QTimer::singleShot(0, [&] {
            QVERIFY(host.OpenNewShareDialog() != nullptr);
            // Must answer at once with false; waiting here for a second dialog would keep the
            // first from being rejected.
            secondAnswer = host.NewShare(nullptr);
            int open = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<CAddPairOneScreen*>(w) && w->isVisible()) ++open;
            dialogsSeen = open;
            // Ends the outer NewShare, which then answers false, as no share was made.
            host.OpenNewShareDialog()->reject();
        });
        QVERIFY(!host.NewShare(nullptr));
        QVERIFY(!secondAnswer);
        QCOMPARE(dialogsSeen, 1);
        QVERIFY(host.OpenNewShareDialog() == nullptr);
    }

    void keyboardOrder() {
        const std::string working = *root / "w";
        QVERIFY(platform::CreateFolders(working));
        CAddPairOneScreen dialog;
        PickerScript pickers{{working, root->Path()}};
        dialog.SetFolderPicker(pickers.Picker());
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.FirstButton()));
        // Space on the focused button opens the picker.
        QTest::keyClick(dialog.FirstButton(), Qt::Key_Space);
        // Sent to whichever widget has the focus, as opening the picker could have moved it; the
        // next line then shows where Tab leads.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.SecondButton()));
        QTest::keyClick(dialog.SecondButton(), Qt::Key_Space);
        QVERIFY(dialog.SecondMark()->isVisibleTo(&dialog));
        // Tab skips disabled widgets, so the form has to be completed first or "Create Share"
        // would be missing from the round. Type leaves the focus alone, so the round starts at the
        // second button.
        Type(dialog.PasswordEdit(), QStringLiteral("pw"));
        Type(dialog.ConfirmationEdit(), QStringLiteral("pw"));
        QVERIFY(dialog.CreateButton()->isEnabled());
        // One full round: from the field after the second button to the end and back to the first
        // button.
        const std::vector<QWidget*> order = {dialog.NameEdit(),     dialog.PasswordEdit(), dialog.ConfirmationEdit(),
                                             dialog.CreateButton(), dialog.CancelButton(), dialog.HelpButton(),
                                             dialog.FirstButton()};
        for (QWidget* expected : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
    }

  private:
    std::unique_ptr<testing::TempFolder> root;
    std::shared_ptr<quorvane::testing::RecordingSink> recorder;
    std::unique_ptr<app::Engine> engine;

    // Only takes effect for an engine started afterwards, so it has to come before StartEngine.
    // For "two" the program's data goes to "two/Quorvane" under the temporary folder.
    void UseDataFolder(const std::string& name) {
        QVERIFY(platform::CreateFolders(*root / name));
        core::SetAppDataFolderOverride(*root / (name + "/Quorvane"));
    }

    void StartEngine() {
        app::EngineOptions options;
        // No delay before the first scan and no watching of mounts: the test should neither wait
        // nor react to the machine's drives.
        options.scanStartDelayMs = 0;
        options.watchMounts = false;
        engine = std::make_unique<app::Engine>(options);
        std::string error;
        QVERIFY2(engine->Start(&error), error.c_str());
    }

    // May be called with no engine running, and twice in a row, since cleanup calls it whatever
    // the test did.
    void StopEngine() {
        if (engine) engine->Stop();
        engine.reset();
    }

    // The command line with the password on standard input, in its own data folder.
    testing::ProcessResult Cli(std::vector<std::string> args) {
        // The program's path goes in front, so callers pass only the arguments.
        args.insert(args.begin(), testing::QuorvaneBinary());
        // Its own data folder keeps the command line from seeing the shares of the dialog: the
        // password is all they have in common. The fixed locale keeps the run independent of the
        // machine's language.
        return testing::RunProcess(args, {{"XDG_DATA_HOME", *root / "cli-data"}, {"LC_ALL", "C"}},
                                   std::string(kPassword) + "\n");
    }

    // Looks for a whole message equal to the text, not for a part of one.
    static bool Contains(const std::vector<std::string>& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(AddPairDialogTest)
#include "add_pair_dialog_test.moc"
