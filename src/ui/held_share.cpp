/*
 * Builds the wording for a share that is held back: the tip over its menu entry and the two
 * questions the user can answer. All of it is computed from the ShareMenuInfo passed in; nothing
 * is stored and no share is changed, so acting on the answer is up to the caller.
 */
#include "ui/held_share.h"

#include "core/format.h"
#include "core/message_catalogue.h"

namespace quorvane::ui {

// Only 1 takes the singular; zero gives "0 files".
std::string FilesCountText(std::size_t count) {
    return count == 1 ? std::string("1 file") : std::to_string(count) + " files";
}

namespace {

// "12 files from the working folder /w and 3 files from the exchange folder /x".
std::string HeldDeletionsText(const ShareMenuInfo& share) {
    // A side without held files is left out, and " and " appears only when both have some. With
    // both counts zero the text is empty.
    std::string text;
    if (share.heldFromWorking > 0)
        text = FilesCountText(share.heldFromWorking) + " from the working folder " + share.workingFolder;
    if (share.heldFromExchange > 0) {
        if (!text.empty()) text += " and ";
        text += FilesCountText(share.heldFromExchange) + " from the exchange folder " + share.exchangeFolder;
    }
    return text;
}

}  // namespace

ShareTip ShareTipFor(const ShareMenuInfo& share) {
    ShareTip tip = ShareTipText(share.workingFolder, share.exchangeFolder, share.suspended);
    // Held deletions are tested first and win when both conditions are true. They replace the
    // title, while changed folders only add the reason below the usual text.
    if (WaitsForDeletionConfirmation(share)) {
        tip.title = "Sync is held (deletions wait for your confirmation)";
        tip.text += "\nWould delete " + HeldDeletionsText(share) + ".";
    } else if (WaitsForFolderAcceptance(share)) {
        tip.text += "\n" + share.suspendReason;
    }
    return tip;
}

// The button carries the sum and the text lists the sides apart: 12 and 3 held files give "Delete
// 15 files". The arguments must keep the order of the three %s.
HeldShareQuestion DeletionsQuestion(const ShareMenuInfo& share) {
    const std::size_t total = share.heldFromWorking + share.heldFromExchange;
    HeldShareQuestion question;
    question.title = "Held deletions - " + share.name;
    question.text = core::FormatText(
        "The last scan of the share \"%s\" found files gone from one folder and stopped before deleting them "
        "from the other.\n\n"
        "Delete: %s are deleted, with the next scan.\n\n"
        "Leave held: nothing is deleted; the rest of the share goes on being synchronised until you decide. If "
        "the files were removed by mistake, put them back and choose \"%s\".",
        share.name, HeldDeletionsText(share), core::MessageTextOrEmpty("menu.syncNow"));
    question.goAheadButton = "Delete " + FilesCountText(total);
    question.leaveButton = "Leave held";
    return question;
}

HeldShareQuestion AcceptFoldersQuestion(const ShareMenuInfo& share) {
    HeldShareQuestion question;
    question.title = "Changed folders - " + share.name;
    // The five %s take the name, the reason, the working folder, the exchange folder and the
    // listed file count, in that order; a translation or rewording has to keep it.
    question.text = core::FormatText(
        "The share \"%s\" is suspended: %s\n\n"
        "Accept: the working folder %s and the exchange folder %s become the share's folders as they are now. "
        "The share resumes, and its next scan compares the %s in its list with what these folders hold; a scan "
        "that would delete most of them is held for your confirmation first.\n\n"
        "Leave suspended: nothing changes and no file is touched.",
        share.name, share.suspendReason, share.workingFolder, share.exchangeFolder, FilesCountText(share.listedFiles));
    question.goAheadButton = "Accept folders";
    question.leaveButton = "Leave suspended";
    return question;
}

}  // namespace quorvane::ui
