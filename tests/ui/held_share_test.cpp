/*
 * Checks how a share that waits for the user's decision appears in the tray menu, in the question
 * put to the user and in its tip. Two builders make the waiting shares, one with held deletions
 * and one suspended because its folders changed. The menu tests pass them to TrayMenuModel and
 * resolve command ids with Route(), while the text tests call the question and tip functions
 * directly.
 */
#include "ui/held_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tray_menu_model.h"

namespace quorvane::ui {
namespace {

// Builds a share whose deletions wait for a decision, counted by the folder that would lose the
// files. Held(0, 0) is still marked as held, so a test that wants a released share must clear the
// flag itself.
ShareMenuInfo Held(std::size_t fromWorking, std::size_t fromExchange) {
    ShareMenuInfo share{3, "Docs", 2, false, "/w/Docs", "/x/Docs.exchange"};
    share.held = true;
    share.heldFromWorking = fromWorking;
    share.heldFromExchange = fromExchange;
    return share;
}

// Builds a suspended share with a reason. The reason is what sets it apart from a folder that is
// simply missing, where the menu has nothing to accept.
ShareMenuInfo Changed(std::string reason) {
    ShareMenuInfo share{3, "Docs", 1, true, "/w/Docs", "/x/Docs.exchange"};
    share.suspendReason = std::move(reason);
    share.listedFiles = 40;
    return share;
}

// The command kinds of a share's submenu that route, in order.
std::vector<TrayCommandKind> RoutedActions(const TrayMenuModel& model, const TrayMenuItem& entry) {
    std::vector<TrayCommandKind> kinds;
    for (const auto& child : entry.children)
        if (auto command = model.Route(child.commandId)) kinds.push_back(command->kind);
    return kinds;
}

TEST(HeldShareMenu, SubmenuOffersTheChoicesTheShareWaitsFor) {
    using enum TrayCommandKind;
    ShareMenuInfo plain{3, "Docs", 0, false, "/w/Docs", "/x/Docs.exchange"};
    ShareMenuInfo missing{3, "Docs", 1, true, "/w/Docs", "/x/Docs.exchange"};  // simply gone: nothing to accept
    // Held without any count gives no deletions to confirm, so the menu must look the same as for
    // a plain share.
    ShareMenuInfo heldWithoutCounts = plain;
    heldWithoutCounts.held = true;
    const struct {
        const char* what;
        ShareMenuInfo share;
        std::vector<TrayCommandKind> actions;
        const char* entryText;
    } cases[] = {
        {"plain", plain, {OpenFolder, ChangePassword, CancelShare}, "1. Shared Folder: 'Docs'"},
        {"missing folder", missing, {OpenFolder, ChangePassword, CancelShare}, "1. Shared Folder: 'Docs'"},
        {"held",
         Held(12, 0),
         {OpenFolder, ChangePassword, CancelShare, ConfirmDeletions},
         "1. Shared Folder: 'Docs' (held)"},
        {"held, no counts", heldWithoutCounts, {OpenFolder, ChangePassword, CancelShare}, "1. Shared Folder: 'Docs'"},
        {"folders changed",
         Changed("The working folder /w/Docs is not the share's folder any more"),
         {OpenFolder, ChangePassword, CancelShare, AcceptFolders},
         "1. Shared Folder: 'Docs' (folders changed)"},
    };
    for (const auto& c : cases) {
        TrayMenuModel model;
        model.SetShares({c.share});
        const auto items = model.Items();
        const TrayMenuItem* entry = nullptr;
        for (const auto& item : items)
            if (item.kind == TrayMenuItem::Kind::Submenu) entry = &item;
        // Must stop the test here, as the lines below dereference the pointer.
        ASSERT_NE(entry, nullptr) << c.what;
        EXPECT_EQ(RoutedActions(model, *entry), c.actions) << c.what;
        EXPECT_EQ(entry->text, c.entryText) << c.what;
        for (const auto& child : entry->children) {
            if (auto command = model.Route(child.commandId)) {
                // Each routed command has to carry the share's own id, 3, and not its position in
                // the menu, which is 1.
                EXPECT_EQ(command->shareId, 3) << c.what;
            }
        }
    }
}

TEST(HeldShareMenu, ChoiceIdsOfAShareThatNoLongerWaitsRouteNowhere) {
    TrayMenuModel model;
    model.SetShares({Held(12, 0)});
    // Command ids are offsets from a base, and offset 4 of the first share is the confirmation.
    const int confirmId = kFirstShareCommandId + 4;
    ASSERT_EQ(model.Route(confirmId), (TrayCommand{TrayCommandKind::ConfirmDeletions, 3}));
    ShareMenuInfo released = Held(0, 0);
    released.held = false;
    // The id may still arrive from a menu opened before the change. It must then lead nowhere, or
    // deletions nobody is asked about any more would be confirmed.
    model.SetShares({released});
    EXPECT_EQ(model.Route(confirmId), std::nullopt);
    EXPECT_EQ(model.Route(kFirstShareCommandId + 5), std::nullopt);
}

// The button adds up both sides, so 5 and 7 give "Delete 12 files", while the text names each side
// separately and leaves out one with no files. A single file gets the singular.
TEST(HeldShareTexts, SayWhatHappensToHowManyFiles) {
    const struct {
        ShareMenuInfo share;
        std::vector<std::string> inText;
        const char* goAhead;
    } cases[] = {
        {Held(12, 0),
         {"12 files from the working folder /w/Docs", "Leave held: nothing is deleted"},
         "Delete 12 files"},
        {Held(0, 1), {"1 file from the exchange folder /x/Docs.exchange"}, "Delete 1 file"},
        {Held(5, 7),
         {"5 files from the working folder /w/Docs and 7 files from the exchange folder /x/Docs.exchange"},
         "Delete 12 files"},
    };
    for (const auto& c : cases) {
        const HeldShareQuestion question = DeletionsQuestion(c.share);
        for (const auto& part : c.inText) EXPECT_NE(question.text.find(part), std::string::npos) << question.text;
        EXPECT_EQ(question.goAheadButton, c.goAhead);
        EXPECT_EQ(question.leaveButton, "Leave held");
    }
    // The question has to repeat the reason for the suspension and the size of the list, 40 files,
    // and say that leaving it suspended changes nothing.
    const HeldShareQuestion accept = AcceptFoldersQuestion(Changed("The exchange folder was replaced."));
    for (const char* part : {"suspended: The exchange folder was replaced.", "the 40 files in its list",
                             "Leave suspended: nothing changes"})
        EXPECT_NE(accept.text.find(part), std::string::npos) << part << "\n" << accept.text;
}

// Held and suspended shares get different titles; the detail, either the pending deletions or the
// reason, starts on a line of its own.
TEST(HeldShareTexts, TipTellsWhyTheShareWaits) {
    const ShareTip held = ShareTipFor(Held(3, 0));
    EXPECT_EQ(held.title, "Sync is held (deletions wait for your confirmation)");
    EXPECT_NE(held.text.find("\nWould delete 3 files from the working folder /w/Docs."), std::string::npos);
    const ShareTip changed = ShareTipFor(Changed("A mount point below it is gone."));
    EXPECT_EQ(changed.title, "Sync is suspended (folders are not available)");
    EXPECT_NE(changed.text.find("\nA mount point below it is gone."), std::string::npos);
}

}  // namespace
}  // namespace quorvane::ui
