// The dialogs offscreen, driven as a user would: typing, Enter, Escape, the buttons.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocument>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "ui/held_share.h"
#include "ui/qt/about_dialog.h"
#include "ui/qt/error_list_dialog.h"
#include "ui/qt/password_dialog.h"
#include "ui/qt/share_dialogs.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::qt;

namespace {

// Plays one step on each modal window as it comes up (the code under test runs them with exec):
// what a user would do to it. Steps left over mean a window the test expected never came.
class ModalScript {
  public:
    using Step = std::function<void(QWidget*)>;
    // The timer is the only way in while the code under test sits in a blocking exec(): that
    // nested event loop still delivers timeouts, so Tick() can reach the window from inside it. A
    // script therefore has to exist before the call that opens the first window.
    explicit ModalScript(std::vector<Step> steps) : m_steps(steps.begin(), steps.end()) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(5);
    }
    // Each step is removed as it is handed its window, so zero means that as many windows came up
    // as there were steps. A window beyond the last step gets no answer from the script.
    std::size_t Left() const { return m_steps.size(); }
    // The titles of the windows met, in order.
    std::vector<QString> seen;

  private:
    void Tick() {
        // Three cases wait for a later tick: no modal window is up, the window is the one already
        // served, or the script has run out. The second matters because a window that stays open
        // after its step, such as a refused password, would otherwise use up the steps meant for
        // the windows after it.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_current || m_steps.empty()) return;
        m_current = modal;
        seen.push_back(modal->windowTitle());
        // The step leaves the queue before it runs, so Left() already counts it as played while it
        // acts on the window. A QVERIFY that fails inside a step returns from that step alone, not
        // from the test function.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        step(modal);
    }
    std::deque<Step> m_steps;
    // A QPointer becomes null when its window is destroyed, so a later window allocated at the
    // same address is not mistaken for the one already served.
    QPointer<QWidget> m_current;
    // Declared last and so destroyed first: the timer and its connection are gone before the queue
    // and the pointer that Tick() uses.
    QTimer m_timer;
};

// The text goes in as a whole through setText(), without key events for the single characters.
// Only the closing key of a step is a real key press.
void Type(QLineEdit* field, const QString& text) {
    field->clear();
    field->setText(text);
}

// A password dialog step: type into the fields, then press a key (Enter: OK, Escape: Cancel).
ModalScript::Step Password(QString password, std::optional<QString> confirmation = std::nullopt,
                           Qt::Key key = Qt::Key_Return) {
    // Everything is captured by value, because the step runs long after Password() has returned.
    // Without a confirmation the second field is left alone, which suits the prompt for the old
    // password. With Qt::Key_Escape the fields are filled first and then abandoned, which shows
    // that typed text alone changes nothing.
    return [=](QWidget* modal) {
        auto* dialog = qobject_cast<PasswordDlg*>(modal);
        QVERIFY2(dialog, qPrintable("expected the password dialog, got " + modal->windowTitle()));
        Type(dialog->PasswordField(), password);
        if (confirmation) Type(dialog->ConfirmationField(), *confirmation);
        QTest::keyClick(dialog, key);
    };
}

// There is no cast here, so the step fits a password dialog and a message box alike.
ModalScript::Step Escape() {
    return [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); };
}

// A message box step: checks its text and presses one of its buttons.
ModalScript::Step Box(QString text, QMessageBox::StandardButton button) {
    // The text is compared before the click, since the click ends the box. A box with the wrong
    // text fails the comparison and is not clicked.
    return [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY2(box, qPrintable("expected a message box, got " + modal->windowTitle()));
        QCOMPARE(box->text(), text);
        QTest::mouseClick(box->button(button), Qt::LeftButton);
    };
}

// Expected texts are looked up by key instead of being written out, so the tests follow a
// rewording in the catalogue.
QString Text(const char* key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

// An in-memory store holding one share, id 7 with "Old-pass". A test sets the result to choose how
// storing ends, then reads the map for the password in force and the list for the attempts made.
class FakePasswords : public ISharePasswords {
  public:
    std::map<int, std::string> passwords{{7, "Old-pass"}};
    std::vector<std::string> stored;
    PasswordChangeResult result = PasswordChangeResult::Changed;

    // An unknown id gives nullopt, which is distinct from a share whose password is an empty
    // string.
    std::optional<std::string> CurrentPassword(int id) override {
        auto it = passwords.find(id);
        if (it == passwords.end()) return std::nullopt;
        return it->second;
    }
    // The attempt is recorded whatever the outcome, but the map changes only on Changed. After a
    // failed save the map still holds "Old-pass" while the list has one entry.
    PasswordChangeResult StorePassword(int id, const std::string& password) override {
        stored.push_back(password);
        if (result == PasswordChangeResult::Changed) passwords[id] = password;
        return result;
    }
};

}  // namespace

// QTest runs initTestCase() once and then each other private slot as a test. Most are tables: a
// loop builds new objects for each row, and the row's label is printed when a QVERIFY2 check
// fails.
class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QApplication::setCursorFlashTime(0);
        // The code page applies to the whole process. The byte values expected in
        // passwordOutsideTheCodePageIsRefusedWithAMessage() hold only under 1252.
        core::SetPasswordCodePage(1252);
    }

    void passwordOkFollowsWhatWasTyped() {
        // A null hintKey means that no hint may be given, and a null focusField that focus is not
        // checked. The rows cover each way Enter can go: "s3cret" against "S3cret" differs only in
        // case, so the dialog stays open, gives the wrongPassword hint and focuses the
        // confirmation. An empty confirmation moves the focus there without a hint, as the user
        // has simply not got that far.
        const struct {
            const char* what;
            PasswordDlgMode mode;
            QString password;
            QString confirmation;
            bool closes;
            const char* hintKey;
            const char* focusField;
        } cases[] = {
            {"empty", PasswordDlgMode::Ask, "", "", false, "PasswordDlg.enterPassword", "password"},
            {"typed", PasswordDlgMode::Ask, "s3cret", "", true, nullptr, nullptr},
            {"new, empty", PasswordDlgMode::NewWithConfirmation, "", "x", false, "PasswordDlg.enterPassword",
             "password"},
            {"new, no confirmation", PasswordDlgMode::NewWithConfirmation, "s3cret", "", false, nullptr,
             "confirmation"},
            {"new, different", PasswordDlgMode::NewWithConfirmation, "s3cret", "S3cret", false,
             "PasswordDlg.wrongPassword", "confirmation"},
            {"new, same", PasswordDlgMode::NewWithConfirmation, "s3cret", "s3cret", true, nullptr, nullptr},
        };
        for (const auto& c : cases) {
            // Declared before the dialog, whose callback holds a reference to it, so it outlives
            // the dialog.
            std::vector<std::string> hints;
            PasswordDlg dialog(QStringLiteral("Enter it"), nullptr, c.mode,
                               [&](const std::string& text) { hints.push_back(text); });
            dialog.show();
            dialog.activateWindow();
            // The focus checks below need an active window, because QApplication::focusWidget() is
            // null while no window of the application has the focus.
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QCOMPARE(dialog.ConfirmationField()->isVisible(), c.mode == PasswordDlgMode::NewWithConfirmation);
            Type(dialog.PasswordField(), c.password);
            Type(dialog.ConfirmationField(), c.confirmation);
            QTest::keyClick(&dialog, Qt::Key_Return);
            QVERIFY2(dialog.isVisible() != c.closes, c.what);
            // Three views of the outcome have to agree: the window is gone, the dialog code is
            // Accepted, and there is a password to read. In a refused row all three say no.
            QCOMPARE(dialog.result() == QDialog::Accepted, c.closes);
            QCOMPARE(dialog.Result().has_value(), c.closes);
            // The result is in code page bytes while toStdString() gives UTF-8. The two match here
            // because the passwords in the table are plain ASCII.
            if (c.closes) QCOMPARE(*dialog.Result(), c.password.toStdString());
            // The whole list is compared, so a hint given twice fails as surely as a missing one.
            const std::vector<std::string> expectedHints =
                c.hintKey ? std::vector<std::string>{core::MessageTextOrEmpty(c.hintKey)} : std::vector<std::string>{};
            QCOMPARE(hints, expectedHints);
            if (c.focusField) {
                QVERIFY2(QApplication::focusWidget(), c.what);
                QCOMPARE(QApplication::focusWidget()->objectName(), QString(c.focusField));
            }
        }
    }

    void passwordTitlesTabOrderAndEscape() {
        PasswordDlg dialog(QStringLiteral("Wrong encryption password for file /w/a.txt\nPlease enter new password"),
                           nullptr, PasswordDlgMode::NewWithConfirmation, [](const std::string&) {});
        dialog.show();
        // Being exposed is enough for texts and sizes, since the layout has been done by then.
        // Focus needs the activation further down.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), Text("PasswordDlg.title"));
        QCOMPARE(dialog.OkButton()->text(), Text("PasswordDlg.okBtn"));
        QCOMPARE(dialog.CancelButton()->text(), Text("PasswordDlg.cancelBtn"));
        // The line break shows as one: two lines of the label's height.
        QVERIFY(dialog.PromptLabel()->text().contains(QLatin1Char('\n')));
        QVERIFY(dialog.PromptLabel()->height() >= 2 * dialog.PromptLabel()->fontMetrics().height());
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Focus may arrive a few events after activation, so this retries. It also fixes the start
        // of the Tab walk, which is why the password field is not in the list below.
        QTRY_COMPARE(QApplication::focusWidget(), dialog.PasswordField());
        const std::vector<QWidget*> order = {dialog.ConfirmationField(), dialog.OkButton(), dialog.CancelButton()};
        for (QWidget* next : order) {
            // Tab goes to whichever widget has the focus at that moment, so each round moves on
            // from where the last one ended: confirmation, OK, Cancel.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        Type(dialog.PasswordField(), QStringLiteral("typed"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The field still holds "typed", but a cancelled dialog has to report no password at all.
        QVERIFY(!dialog.Result());
    }

    void passwordOutsideTheCodePageIsRefusedWithAMessage() {
        // 1252 holds "ä" (one byte, 0xE4) but no Chinese characters.
        PasswordDlg dialog(QStringLiteral("Enter it"), nullptr, PasswordDlgMode::Ask, [](const std::string&) {});
        dialog.show();
        Type(dialog.PasswordField(), QString::fromUtf8("p\xc3\xa4ss\xe5\xaf\x86"));
        // The script is set up before Enter is pressed because the refusal box blocks inside that
        // keyClick() call. When the call returns the box has been answered, so Left() can be
        // checked straight away.
        ModalScript script({[](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QVERIFY2(!box->text().isEmpty(), "the refusal says why");
            QTest::keyClick(box, Qt::Key_Return);
        }});
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(script.Left(), std::size_t{0});
        // The refusal closes the box only. The password dialog stays up with no result, so the
        // user can correct the text, as the next lines do by dropping the last character.
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.Result());
        Type(dialog.PasswordField(), QString::fromUtf8("p\xc3\xa4ss"));
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        // Four characters come back as four bytes, with "ä" as the single byte 0xE4 where UTF-8
        // would use two. The escape ends at e4 because "s" is not a hexadecimal digit.
        QCOMPARE(*dialog.Result(), std::string("p\xe4ss"));
    }

    void changePasswordFlows() {
        const QString wrong = Text("CQuorvaneDlg.changePassDlg.errMess");
        // The steps list the windows in the order they must appear. A wrong old password costs two
        // steps, the prompt and the message box, and then the old password is asked for again, so
        // two mistakes before the right answer make six windows with the new password's prompt.
        const struct {
            const char* what;
            std::vector<ModalScript::Step> steps;
            bool changed;
            std::string passwordAfter;
        } cases[] = {
            {"right at once", {Password("Old-pass"), Password("new one", "new one")}, true, "new one"},
            {"wrong, then right",
             {Password("old-pass"), Box(wrong, QMessageBox::Ok), Password("nope"), Box(wrong, QMessageBox::Ok),
              Password("Old-pass"), Password("new one", "new one")},
             true,
             "new one"},
            {"confirmation differs, then fixed",
             {Password("Old-pass"),
              [](QWidget* modal) {
                  // This is written out because Password() presses one key and ends, while here
                  // the same window is used twice. The script gives a window a single step, so the
                  // refusal of "new onE" and the correction both have to happen inside it.
                  auto* dialog = qobject_cast<PasswordDlg*>(modal);
                  QVERIFY(dialog);
                  Type(dialog->PasswordField(), QStringLiteral("new one"));
                  Type(dialog->ConfirmationField(), QStringLiteral("new onE"));
                  QTest::keyClick(dialog, Qt::Key_Return);
                  QVERIFY(dialog->isVisible());
                  Type(dialog->ConfirmationField(), QStringLiteral("new one"));
                  QTest::keyClick(dialog, Qt::Key_Return);
              }},
             true,
             "new one"},
            {"cancel at the old password", {Escape()}, false, "Old-pass"},
            {"cancel after a wrong old password",
             {Password("x"), Box(wrong, QMessageBox::Ok), Escape()},
             false,
             "Old-pass"},
            {"cancel at the new password",
             {Password("Old-pass"), Password("new one", "new one", Qt::Key_Escape)},
             false,
             "Old-pass"},
        };
        for (const auto& c : cases) {
            FakePasswords passwords;
            ModalScript script(c.steps);
            // The call returns only when the whole dialogue is over, with the script answering
            // from within it.
            QCOMPARE(ChangePassword(nullptr, 7, passwords), c.changed);
            QVERIFY2(script.Left() == 0, c.what);
            QCOMPARE(passwords.passwords[7], c.passwordAfter);
            // One store for a change and none otherwise: neither a wrong old password nor a
            // cancelled prompt may reach StorePassword().
            QCOMPARE(passwords.stored.size(), std::size_t(c.changed ? 1 : 0));
        }
    }

    void changePasswordOfAMissingShareAsksNothing() {
        FakePasswords passwords;
        // The step is a safeguard that should remain unused. If a prompt did appear, Escape would
        // close it and Left() would drop to 0, so the test would fail instead of waiting for an
        // answer.
        ModalScript script({Escape()});
        QVERIFY(!ChangePassword(nullptr, 99, passwords));
        QCOMPARE(script.Left(), std::size_t{1});
        QVERIFY(passwords.stored.empty());
    }

    void changePasswordThatCannotBeSavedSaysWhatWasNotSaved() {
        const struct {
            PasswordChangeResult result;
            const char* what;
        } cases[] = {{PasswordChangeResult::StateNotSaved, "The state of the shares cannot be saved"},
                     {PasswordChangeResult::ListNotSaved, "The list of shares cannot be saved"}};
        for (const auto& c : cases) {
            FakePasswords passwords;
            // The dialogue itself runs as in the successful case, and only the final store reports
            // the failure. This is why a third window, the message, is expected after the two
            // prompts.
            passwords.result = c.result;
            const QString what = QString::fromUtf8(c.what);
            ModalScript script({Password("Old-pass"), Password("new one", "new one"), [what](QWidget* modal) {
                                    auto* box = qobject_cast<QMessageBox*>(modal);
                                    QVERIFY(box);
                                    QVERIFY(box->text().contains(what));
                                    QVERIFY(box->text().contains(QStringLiteral("stays as it was")));
                                    QTest::keyClick(box, Qt::Key_Return);
                                }});
            QVERIFY(!ChangePassword(nullptr, 7, passwords));
            QCOMPARE(script.Left(), std::size_t{0});
            // The message promises that the password stays as it was, and this checks that the
            // store agrees.
            QCOMPARE(passwords.passwords[7], std::string("Old-pass"));
        }
    }

    void errorListShowsRowsOldestFirstAndRescans() {
        // A name from the cloud that looks like markup is shown as the text it is.
        const QString markup = QStringLiteral("Cannot decrypt <img width=30000 height=30000 src=x><b>Pay</b>.txt");
        // The second entry has a line break and must still make one row with its text unchanged.
        // The markup comes last, as row 3, which the tooltip checks below rely on.
        const QStringList errors = {QStringLiteral("first: cannot read a.txt"),
                                    QStringLiteral("second: two lines\nof text"), QStringLiteral("third"), markup};
        const struct { bool rescan; } cases[] = {{true}, {false}};
        for (const auto& c : cases) {
            int rescans = 0;
            CErrorListDlg dialog(errors, [&] { ++rescans; });
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(dialog.windowTitle(), Text("CErrorListDlg.title"));
            QCOMPARE(dialog.List()->headerItem()->text(0), Text("CErrorListDlg.errColumn"));
            QCOMPARE(dialog.RescanButton()->text(), Text("CErrorListDlg.syncBtn"));
            QCOMPARE(dialog.CancelButton()->text(), Text("CErrorListDlg.cancelBtn"));
            QCOMPARE(dialog.List()->topLevelItemCount(), int(errors.size()));
            for (int i = 0; i < errors.size(); ++i) QCOMPARE(dialog.List()->topLevelItem(i)->text(0), errors[i]);
            const QString tip = dialog.List()->topLevelItem(3)->toolTip(0);
            // Tooltips accept rich text, so the name must be escaped there, whereas the row's own
            // text is compared unescaped above. The tag may appear only in its "&lt;img" form.
            QVERIFY2(tip.contains(QStringLiteral("&lt;img width=30000")) && !tip.contains(QStringLiteral("<img")),
                     qPrintable(tip));
            // Rendering the tooltip as HTML has to give the original name back, which shows that
            // the escaping loses nothing and is not applied twice.
            QTextDocument shown;
            shown.setHtml(tip);
            QCOMPARE(shown.toPlainText().trimmed(), markup);
            // Resizable: the list grows with the dialog.
            const QSize before = dialog.List()->size();
            dialog.resize(dialog.size() + QSize(200, 150));
            // The layout may follow the resize with a delay, so this retries until both the width
            // and the height have grown.
            QTRY_VERIFY(dialog.List()->width() > before.width() && dialog.List()->height() > before.height());
            if (c.rescan)
                QTest::mouseClick(dialog.RescanButton(), Qt::LeftButton);
            else
                QTest::keyClick(&dialog, Qt::Key_Return);  // Enter is Cancel: the default button
            QVERIFY(!dialog.isVisible());
            // Both ways close the dialog, but only the button may call the rescan callback, and
            // only once.
            QCOMPARE(rescans, c.rescan ? 1 : 0);
        }
    }

    void errorListWithoutErrorsIsEmpty() {
        CErrorListDlg dialog({}, [] {});
        QCOMPARE(dialog.List()->topLevelItemCount(), 0);
    }

    void cancelSharingAsksFirst() {
        const QString question = Text("CQuorvaneDlg.RemoveSharing.mess.text");
        // "removes" says whether the removal callback is called at all, and "fails" makes that
        // callback return false. A "no" therefore expects one window and no call, while a failing
        // "yes" expects a call and a second window.
        const struct {
            const char* what;
            QMessageBox::StandardButton answer;
            bool removes;
            bool fails;
        } cases[] = {
            {"yes", QMessageBox::Yes, true, false},
            {"no", QMessageBox::No, false, false},
            {"yes, but it fails", QMessageBox::Yes, true, true},
        };
        for (const auto& c : cases) {
            std::vector<int> removed;
            std::vector<MessagePtr> shown;
            std::vector<ModalScript::Step> steps = {Box(question, c.answer)};
            if (c.fails) steps.push_back(Box(Text("CQuorvaneDlg.RemoveSharing.err.mess"), QMessageBox::Ok));
            ModalScript script(steps);
            const bool result = RemoveSharing(
                nullptr, 4,
                [&](int id) {
                    removed.push_back(id);
                    return !c.fails;
                },
                [&](MessagePtr message) { shown.push_back(std::move(message)); });
            QVERIFY2(script.Left() == 0, c.what);
            // True only when the user agreed and the removal worked. The success message follows
            // the same condition, as a failure is told in a box and not through the message
            // callback.
            QCOMPARE(result, c.removes && !c.fails);
            QCOMPARE(removed, c.removes ? std::vector<int>{4} : std::vector<int>{});
            QCOMPARE(shown.size(), std::size_t(c.removes && !c.fails ? 1 : 0));
            if (!shown.empty()) {
                QCOMPARE(shown[0]->Text(), core::MessageTextOrEmpty("CQuorvaneDlg.RemoveSharing.succ.mess"));
                QCOMPARE(shown[0]->Type(), int(MessageInformation));
                // The message carries -1 and not the id 4 that was just removed.
                QCOMPARE(shown[0]->ShareId(), -1);
            }
        }
    }

    void heldShareChoices() {
        ShareMenuInfo share{3, "Docs", 2, false, "/w/Docs", "/x/Docs.exchange"};
        share.held = true;
        // This count has to turn up both in the question and on the button, which reads "Delete 12
        // files".
        share.heldFromWorking = 12;
        const HeldShareQuestion question = DeletionsQuestion(share);
        const struct {
            const char* what;
            ModalScript::Step step;
            bool goesAhead;
        } cases[] = {
            {"delete",
             [](QWidget* modal) { QTest::mouseClick(modal->findChild<QPushButton*>("goAhead"), Qt::LeftButton); },
             true},
            {"leave held",
             [](QWidget* modal) { QTest::mouseClick(modal->findChild<QPushButton*>("leave"), Qt::LeftButton); }, false},
            {"Enter", [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); }, false},
            {"Escape", Escape(), false},
        };
        for (const auto& c : cases) {
            QString text;
            QString goAheadText;
            // The texts are copied while the box is open, since it can no longer be read once the
            // question has been answered. The row's own step runs last because it closes the box.
            ModalScript script({[&](QWidget* modal) {
                text = qobject_cast<QMessageBox*>(modal)->text();
                // The question contains a folder path, and plain text keeps characters such as "<"
                // in it from being taken as markup.
                QCOMPARE(qobject_cast<QMessageBox*>(modal)->textFormat(), Qt::PlainText);
                goAheadText = modal->findChild<QPushButton*>("goAhead")->text();
                c.step(modal);
            }});
            // Only the explicit button goes ahead. Enter gives the same answer as Escape and
            // "leave", so a key pressed by reflex deletes nothing.
            QCOMPARE(AskHeldShareQuestion(nullptr, question), c.goesAhead);
            QVERIFY2(script.Left() == 0, c.what);
            QVERIFY(text.contains(QStringLiteral("12 files from the working folder /w/Docs")));
            QCOMPARE(goAheadText, QStringLiteral("Delete 12 files"));
        }
    }

    void aboutShowsVersionAndOpensTheWebsite() {
        std::vector<QUrl> opened;
        // Addresses are collected by the callback, so the test opens no browser.
        CAboutDlg dialog(nullptr, [&](const QUrl& url) { opened.push_back(url); });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Quorvane"));
        QVERIFY(dialog.VersionLabel()->text().contains(QStringLiteral("Version 2.0")));
        QVERIFY(dialog.LinkLabel()->text().contains(QStringLiteral(QUORVANE_WEBSITE_TEXT)));
        // Emitting the label's signal stands for a click on the link. The "/" is joined on at
        // compile time, which needs the macro to be a string literal.
        emit dialog.LinkLabel()->linkActivated(QStringLiteral(QUORVANE_WEBSITE_TEXT "/"));
        QCOMPARE(opened, std::vector<QUrl>{CAboutDlg::Website()});
        QCOMPARE(CAboutDlg::Website().toString(), QStringLiteral(QUORVANE_WEBSITE_TEXT "/"));
        QTest::keyClick(&dialog, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
    }
};

// The test class has its Q_OBJECT in a .cpp file, so the generated moc code must be included after
// the class for the program to link.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
