#pragma once
// What a user does to one share, from the tray as from the command line: a new password (with the
// re-encryption it owes), and the release of a share the deletion guard holds.
#include <cstddef>
#include <string>

namespace quorvane {

// StateNotSaved: the owed re-encryption could not be remembered; ListNotSaved: the new password
// could not be saved in the list of shares; NotYetDecrypted: files in the exchange folder wait to
// be decrypted here (FilesNotYetDecrypted). Each way the password stays as it was.
enum class PasswordChangeResult { Changed, UnknownShare, StateNotSaved, ListNotSaved, NotYetDecrypted };

// Files in the share's exchange folder whose present version this computer has not decrypted (no
// record of theirs, a record of another version, or one still to be decrypted or failed) and that
// the share's password opens. Once the password changed, this computer could not open them any
// more, and the re-encryption (which encrypts working files) would not reach them. An exchange
// folder that cannot be read to its end counts as holding such a file. One walk of the exchange
// folder and one look-up per file.
std::size_t FilesNotYetDecrypted(int shareId);

// Queues a scan of the whole share, which decrypts what waits in its exchange folder.
void DecryptWaitingFiles(int shareId);

// Stores `newPassword` (password bytes) as the share's password, saves the list and queues the
// password-change scan. The re-encryption is remembered as owed before the password is stored, so a
// stop or a crash before it finished is taken up later; when the list cannot be saved the password
// stays as it was. While FilesNotYetDecrypted finds any, nothing changes (NotYetDecrypted, with
// their count in `notYetDecrypted`): a sync decrypts them with the password they came with first.
PasswordChangeResult ChangeSharePassword(int shareId, const std::string& newPassword,
                                         std::size_t* notYetDecrypted = nullptr);

// Lets the deletions the guard held for the share go ahead once, and scans the share so they do.
// False when no share has the id.
bool ConfirmHeldDeletions(int shareId);

}  // namespace quorvane
