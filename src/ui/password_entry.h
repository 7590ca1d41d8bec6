#pragma once
// What OK of the password dialog does with what was typed: close, or stay open with the focus on
// a field and perhaps a hint.
#include <string>

namespace quorvane::ui {

enum class PasswordDlgMode { Ask = 0, NewWithConfirmation = 1 };

enum class PasswordEntryOutcome {
    Accept,             // close with OK
    EmptyPassword,      // focus the password field; hint "PasswordDlg.enterPassword"
    EmptyConfirmation,  // focus the confirmation field; no hint
    Mismatch,           // stay open; hint "PasswordDlg.wrongPassword"
};

// Compared byte for byte; the confirmation counts only in the mode with confirmation.
PasswordEntryOutcome CheckPasswordEntry(PasswordDlgMode mode, const std::string& password,
                                        const std::string& confirmation);

// The catalogue key of the hint the outcome posts, or null.
const char* PasswordEntryHintKey(PasswordEntryOutcome outcome);

}  // namespace quorvane::ui
