// Shows each dialog of the tray program as a user meets it, with sample contents, and saves a
// picture of each: quorvane_dialog_shots OUTDIR SUFFIX. Run under an X server (dialog_shots.sh);
// QT_SCALE_FACTOR scales them as the desktop would.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/message_catalogue.h"
#include "ui/held_share.h"
#include "ui/qt/about_dialog.h"
#include "ui/qt/error_list_dialog.h"
#include "ui/qt/password_dialog.h"
#include "ui/qt/share_dialogs.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::qt;

namespace {

// Each block of main queues steps in a Script and then opens windows whose modal loops block main.
// The Script's timer fires inside such a loop, finds the active modal window, saves its picture
// and runs the step that closes it, so main can go on. Steps are matched to windows purely by
// order, so a block needs one step per window, and its Script has to exist before the first window
// opens.
QString g_out;
QString g_suffix;

// On each modal window as it comes up: save its picture as `name` (none: no picture), then act.
class Script {
  public:
    struct Step {
        QString name;
        std::function<void(QWidget*)> act;
    };
    explicit Script(std::deque<Step> steps) : m_steps(std::move(steps)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(20);
    }

  private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        // The window handled last is skipped while it is still the active one, but a dialog that
        // comes back after another window takes the next step. With no steps left, a further
        // window stays open and keeps main waiting.
        if (!modal || modal == m_current || m_steps.empty()) return;
        if (!m_seenAt || *m_seenAt != modal) {
            // Let it lay out and paint once before the picture.
            m_seenAt = modal;
            if (prepare) prepare(modal);
            return;
        }
        m_current = modal;
        m_seenAt.reset();
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        // With the suffix "-2x" the step "errors" gives dialog-errors-2x.png; an empty suffix
        // gives dialog-errors.png. The two-argument arg() fills both places in one pass, so a % in
        // the name is left as it is.
        if (!step.name.isEmpty())
            modal->grab().save(QDir(g_out).filePath(QStringLiteral("dialog-%1%2.png").arg(step.name, g_suffix)));
        step.act(modal);
    }

  public:
    // Runs on each window before its picture (filling in sample input).
    std::function<void(QWidget*)> prepare;

  private:
    std::deque<Step> m_steps;
    // Becomes null when the handled window is destroyed, so a new window at the same address is
    // not taken for the old one.
    QPointer<QWidget> m_current;
    std::optional<QWidget*> m_seenAt;
    QTimer m_timer;
};

// Gives "right" as the current password for any share id, which the script's first attempt misses
// and its second one matches. Storing reports success and keeps nothing.
class SamplePasswords : public ISharePasswords {
  public:
    std::optional<std::string> CurrentPassword(int) override { return std::string("right"); }
    PasswordChangeResult StorePassword(int, const std::string&) override { return PasswordChangeResult::Changed; }
};

void Fill(QWidget* modal, const char* password, const char* confirmation) {
    auto* dialog = qobject_cast<PasswordDlg*>(modal);
    if (!dialog) return;
    dialog->PasswordField()->setText(QString::fromUtf8(password));
    dialog->ConfirmationField()->setText(QString::fromUtf8(confirmation));
}

// Calls done() directly, without passing through accept() or reject(); the password change steps
// call accept() themselves. A window that is not a QDialog is left open.
void Press(QWidget* modal, QDialog::DialogCode code) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(code);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication removes the options Qt knows from argc and argv, so the count taken after it
    // covers the program's own arguments.
    if (argc < 2) return 2;
    g_out = QString::fromLocal8Bit(argv[1]);
    g_suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // Zero stops the text cursor blinking, so a picture does not depend on the moment it was
    // taken.
    QApplication::setCursorFlashTime(0);

    {
        // The question of a decryption that met another password (the prompt has two lines).
        Script script({{"password-ask", [](QWidget* m) { Press(m, QDialog::Rejected); }}});
        PasswordDlg dialog(
            QStringLiteral(
                "Wrong encryption password for file /home/anna/Documents/report.docx\nPlease enter new password"),
            nullptr, PasswordDlgMode::Ask, [](const std::string&) {});
        dialog.PasswordField()->setText(QStringLiteral("typed"));
        dialog.exec();
    }
    {
        // The password change: a wrong old password, the refusal, the right one, the new one twice.
        SamplePasswords passwords;
        Script script({{"password-old",
                        [](QWidget* m) {
                            Fill(m, "wrong", "");
                            qobject_cast<PasswordDlg*>(m)->accept();
                        }},
                       {"password-wrong",
                        [](QWidget* m) {
                            if (auto* box = qobject_cast<QMessageBox*>(m)) box->button(QMessageBox::Ok)->click();
                        }},
                       {"",
                        [](QWidget* m) {
                            Fill(m, "right", "");
                            qobject_cast<PasswordDlg*>(m)->accept();
                        }},
                       {"password-new", [](QWidget* m) {
                            Fill(m, "new one", "new one");
                            qobject_cast<PasswordDlg*>(m)->accept();
                        }}});
        // Setting this after construction is in time, since the timer cannot fire until
        // ChangePassword runs an event loop. The pictures show "typed", which the step then
        // overwrites with "wrong" or "new one". On the message box Fill does nothing.
        script.prepare = [](QWidget* m) { Fill(m, "typed", "typed"); };
        ChangePassword(nullptr, 1, passwords);
    }
    {
        Script script({{"errors", [](QWidget* m) { Press(m, QDialog::Rejected); }}});
        CErrorListDlg dialog(
            {QStringLiteral("Cannot decrypt file /home/anna/Documents/old/budget.xlsx.encrypted"),
             QStringLiteral("The working folder /home/anna/Photos of share Photos is not the share's folder any more "
                            "(it was replaced, moved or unmounted); `quorvane share confirm-folders 1` accepts it"),
             QStringLiteral("Cannot encrypt file /home/anna/Documents/locked.odt: permission denied")},
            [] {});
        dialog.exec();
    }
    {
        Script script({{"cancel-share", [](QWidget* m) {
                            if (auto* box = qobject_cast<QMessageBox*>(m)) box->button(QMessageBox::No)->click();
                        }}});
        RemoveSharing(
            nullptr, 1, [](int) { return false; }, [](MessagePtr) {});
    }
    {
        Script script({{"about", [](QWidget* m) { Press(m, QDialog::Accepted); }}});
        CAboutDlg dialog(nullptr, [](const QUrl&) {});
        dialog.exec();
    }
    {
        ShareMenuInfo held{1, "Documents", 2, false, "/home/anna/Documents", "/home/anna/Dropbox/Documents.exchange"};
        held.held = true;
        held.heldFromWorking = 214;
        ShareMenuInfo changed{2, "Photos", 1, true, "/home/anna/Photos", "/home/anna/Dropbox/Photos.exchange"};
        changed.suspendReason =
            "The working folder /home/anna/Photos is not the share's folder any more (it was "
            "replaced, moved or unmounted).";
        changed.listedFiles = 1380;
        auto leave = [](QWidget* m) {
            if (auto* box = qobject_cast<QMessageBox*>(m)) box->escapeButton()->click();
        };
        // The order here must follow the two calls below, as a step does not check which question
        // it photographs.
        Script script({{"held-deletions", leave}, {"held-folders", leave}});
        AskHeldShareQuestion(nullptr, DeletionsQuestion(held));
        AskHeldShareQuestion(nullptr, AcceptFoldersQuestion(changed));
    }
    return 0;
}
