#pragma once
// What a user does to one share, from the tray as from the command line: a new password (with the
// re-encryption it owes), and the release of a share the deletion guard holds.
#include <string>

namespace quorvane {

// StateNotSaved: the owed re-encryption could not be remembered; ListNotSaved: the new password
// could not be saved in the list of shares. Either way the password stays as it was.
enum class PasswordChangeResult { Changed, UnknownShare, StateNotSaved, ListNotSaved };

// Stores `newPassword` (password bytes) as the share's password, saves the list and queues the
// password-change scan. The re-encryption is remembered as owed before the password is stored, so a
// stop or a crash before it finished is taken up later; when the list cannot be saved the password
// stays as it was.
PasswordChangeResult ChangeSharePassword(int shareId, const std::string& newPassword);

// Lets the deletions the guard held for the share go ahead once, and scans the share so they do.
// False when no share has the id.
bool ConfirmHeldDeletions(int shareId);

}  // namespace quorvane
