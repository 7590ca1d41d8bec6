/*
 * Sorts a password dialog's input into one outcome by checks whose order matters, and looks up the
 * message key that belongs to that outcome.
 */
#include "ui/password_entry.h"

namespace quorvane::ui {

PasswordEntryOutcome CheckPasswordEntry(PasswordDlgMode mode, const std::string& password,
                                        const std::string& confirmation) {
    // With both fields empty the password field is the one reported.
    if (password.empty()) return PasswordEntryOutcome::EmptyPassword;
    if (mode == PasswordDlgMode::Ask) return PasswordEntryOutcome::Accept;
    if (confirmation.empty()) return PasswordEntryOutcome::EmptyConfirmation;
    return password == confirmation ? PasswordEntryOutcome::Accept : PasswordEntryOutcome::Mismatch;
}

const char* PasswordEntryHintKey(PasswordEntryOutcome outcome) {
    switch (outcome) {
        case PasswordEntryOutcome::EmptyPassword:
            return "PasswordDlg.enterPassword";
        case PasswordEntryOutcome::Mismatch:
            return "PasswordDlg.wrongPassword";
        // Accept and EmptyConfirmation end here, so a caller must expect null.
        default:
            return nullptr;
    }
}

}  // namespace quorvane::ui
