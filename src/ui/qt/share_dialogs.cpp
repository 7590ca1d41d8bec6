/*
 * Runs the modal dialogs behind a share's password change, its removal and the question for a held
 * share. Each function blocks in a dialog's own event loop, hands the user's choice on through the
 * interface, the callback or its return value, and tells by its bool whether the step went
 * through. The password change is a chain: read the current password, match the typed one against
 * it, take the new one, store it. Cancelling either dialog ends the chain before anything is
 * stored.
 */
#include "ui/qt/share_dialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/text.h"
#include "ui/qt/password_dialog.h"
#include "ui/qt/plain_text.h"

namespace quorvane::ui::qt {
namespace {

QString Text(const char* key) { return QString::fromStdString(core::MessageTextOrEmpty(key)); }

constexpr const char* kNotYetDecryptedText =
    "Some files in the Exchange Folder are not decrypted on this computer yet. With a new password this computer "
    "could not open them any more, so the password stays as it was. They are being decrypted now (the Shared Folder "
    "must be available): please change the password once the synchronisation has finished.";

// `what` names the file that could not be written: "state of the shares" or "list of shares".
void ShowNotSaved(QWidget* owner, int shareId, const std::string& what) {
    // Logged before the box opens, because the box blocks until the user closes it.
    WriteLog(LogLevel::ERROR, "ChangePassword: the %s cannot be saved for pair %d", what, shareId);
    QMessageBox::critical(owner, Text("CQuorvaneDlg.changePassDlg.errTitle"),
                          QString::fromStdString("The " + what + " cannot be saved; the password stays as it was."));
}

}  // namespace

bool ChangePassword(QWidget* owner, int shareId, ISharePasswords& passwords) {
    std::optional<std::string> current = passwords.CurrentPassword(shareId);
    if (!current) {
        WriteLog(LogLevel::ERROR, "ChangePassword: Pair is not found %d", shareId);
        return false;
    }
    // Refers to the string inside `current`, so it has to come after the check for an empty
    // optional. Being declared later, it is destroyed first, while the string still exists, on
    // each return path below.
    const core::WipedOnExit wipeCurrent(*current);
    // The old password, as often as the user tries.
    for (;;) {
        // A new dialog for each attempt, so a wrong entry is not left in the field.
        PasswordDlg old(Text("CQuorvaneDlg.changePassDlg.title"), owner, PasswordDlgMode::Ask);
        // Both dialogs get the share's code page before they open: the typed password must become
        // the same bytes as the stored one, or the comparison below fails for letters outside
        // ASCII.
        old.SetCodePage(passwords.PasswordCodePage(shareId));
        if (old.exec() != QDialog::Accepted) return false;
        // An accepted dialog without a result counts as a wrong password and leads to the warning
        // and another round.
        if (old.Result() && *old.Result() == *current) break;
        QMessageBox::warning(owner, Text("CQuorvaneDlg.changePassDlg.errTitle"),
                             Text("CQuorvaneDlg.changePassDlg.errMess"), QMessageBox::Ok);
    }
    PasswordDlg next(Text("CQuorvaneDlg.changePassDlg2.title"), owner, PasswordDlgMode::NewWithConfirmation);
    next.SetCodePage(passwords.PasswordCodePage(shareId));
    // Unlike the loop above, an accepted dialog without a result ends the command here, with no
    // message.
    if (next.exec() != QDialog::Accepted || !next.Result()) return false;
    // Only Changed gives true. There is no default label, so a compiler with switch warnings on
    // can point out a result added later; a value outside the enumeration falls to the last
    // return.
    switch (passwords.StorePassword(shareId, *next.Result())) {
        case PasswordChangeResult::Changed:
            return true;
        case PasswordChangeResult::UnknownShare:
            WriteLog(LogLevel::ERROR, "ChangePassword: Pair is not found %d", shareId);
            return false;
        case PasswordChangeResult::StateNotSaved:
            ShowNotSaved(owner, shareId, "state of the shares");
            return false;
        case PasswordChangeResult::ListNotSaved:
            ShowNotSaved(owner, shareId, "list of shares");
            return false;
        // With the desktop host, the call that decrypts the waiting files has been made before
        // this result arrives, which is why the text can speak of it as under way.
        case PasswordChangeResult::NotYetDecrypted:
            QMessageBox::warning(owner, Text("CQuorvaneDlg.changePassDlg.errTitle"),
                                 QString::fromStdString(kNotYetDecryptedText), QMessageBox::Ok);
            return false;
    }
    return false;
}

bool RemoveSharing(QWidget* owner, int shareId, const std::function<bool(int)>& removePair,
                   const std::function<void(MessagePtr)>& showMessage) {
    QMessageBox ask(QMessageBox::Question, Text("CQuorvaneDlg.RemoveSharing.mess.title"),
                    Text("CQuorvaneDlg.RemoveSharing.mess.text"), QMessageBox::Yes | QMessageBox::No, owner);
    // Enter keeps the share. Escape or closing the box does not yield Yes either, so only a click
    // or a deliberate key choice gets past the next line.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return false;
    WriteLog(LogLevel::DEBUG, "CQuorvaneDlg::RemoveSharing - start");
    const bool removed = removePair(shareId);
    // Success is handed to `showMessage`, while failure opens a box that blocks until it is
    // closed; the result is returned after that.
    if (removed) {
        showMessage(std::make_shared<CMessage>(MessageInformation, -1,
                                               core::MessageTextOrEmpty("CQuorvaneDlg.RemoveSharing.succ.mess")));
    } else {
        QMessageBox::critical(owner, Text("CQuorvaneDlg.RemoveSharing.err.title"),
                              Text("CQuorvaneDlg.RemoveSharing.err.mess"), QMessageBox::Ok);
    }
    WriteLog(LogLevel::DEBUG, "CQuorvaneDlg::RemoveSharing - finished");
    return removed;
}

bool AskHeldShareQuestion(QWidget* owner, const HeldShareQuestion& question) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(question.title), QString::fromStdString(question.text),
                    QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("heldShareQuestion"));
    // Qt's default format guesses, and would render a folder name that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);  // it names the share's folders
    QPushButton* goAhead = box.addButton(QString::fromStdString(question.goAheadButton), QMessageBox::AcceptRole);
    QPushButton* leave = box.addButton(QString::fromStdString(question.leaveButton), QMessageBox::RejectRole);
    goAhead->setObjectName(QStringLiteral("goAhead"));
    leave->setObjectName(QStringLiteral("leave"));
    // Enter and Escape both leave things as they are: going ahead takes a deliberate choice.
    box.setDefaultButton(leave);
    box.setEscapeButton(leave);
    box.exec();
    // With buttons added by hand the return value of exec() does not identify them, so the clicked
    // button is compared by pointer. The box owns both buttons, so this has to happen while it
    // still exists.
    return box.clickedButton() == goAhead;
}

}  // namespace quorvane::ui::qt
