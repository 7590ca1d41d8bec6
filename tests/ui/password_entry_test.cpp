/*
 * Feeds pairs of password and confirmation to CheckPasswordEntry in both dialog modes, then hands
 * each outcome to PasswordEntryHintKey to check which text key, if any, belongs to it. The rows
 * share no state.
 */
#include "ui/password_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::ui {
namespace {

TEST(PasswordEntry, OkClosesOnlyWithWhatTheModeNeeds) {
    using enum PasswordEntryOutcome;
    // The comparison is exact: a capital letter, a trailing space, or an ä written as one code
    // point against a plain a plus a combining mark all count as a mismatch.
    const struct {
        PasswordDlgMode mode;
        const char* password;
        const char* confirmation;
        PasswordEntryOutcome outcome;
        const char* hint;
    } cases[] = {
        {PasswordDlgMode::Ask, "", "", EmptyPassword, "PasswordDlg.enterPassword"},
        {PasswordDlgMode::Ask, "secret", "", Accept, nullptr},
        {PasswordDlgMode::Ask, "secret", "other", Accept, nullptr},  // no confirmation asked
        {PasswordDlgMode::NewWithConfirmation, "", "secret", EmptyPassword, "PasswordDlg.enterPassword"},
        {PasswordDlgMode::NewWithConfirmation, "secret", "", EmptyConfirmation, nullptr},
        {PasswordDlgMode::NewWithConfirmation, "secret", "secret", Accept, nullptr},
        {PasswordDlgMode::NewWithConfirmation, "secret", "Secret", Mismatch, "PasswordDlg.wrongPassword"},
        {PasswordDlgMode::NewWithConfirmation, "secret", "secret ", Mismatch, "PasswordDlg.wrongPassword"},
        {PasswordDlgMode::NewWithConfirmation, "p\xc3\xa4ss", "pa\xcc\x88ss", Mismatch, "PasswordDlg.wrongPassword"},
    };
    for (const auto& c : cases) {
        const auto outcome = CheckPasswordEntry(c.mode, c.password, c.confirmation);
        EXPECT_EQ(outcome, c.outcome) << c.password << " / " << c.confirmation;
        const char* hint = PasswordEntryHintKey(outcome);
        // A null hint cannot become a std::string, so "-" stands in for it on both sides.
        EXPECT_EQ(std::string(hint ? hint : "-"), std::string(c.hint ? c.hint : "-")) << c.password;
    }
}

}  // namespace
}  // namespace quorvane::ui
