/*
 * Checks the tray menu as plain data, without a window. Shares go into TrayMenuModel through
 * SetShares, Items() gives the entries to show, and Route() turns a chosen entry's command id back
 * into a command and, for share commands, the share it belongs to. The model's active and
 * suspended counts then feed the tooltip text. Tests build their own models, so no state passes
 * between them.
 */
#include "ui/tray_menu_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/tray_texts.h"

namespace quorvane::ui {
namespace {

using Kind = TrayMenuItem::Kind;

// Both paths come from the id, so shares with different ids never share a folder: id 7 gives
// "/w/7" and "/x/7". By default the share is in state 0 and not suspended.
ShareMenuInfo Share(int id, std::string name, int state = 0, bool suspended = false) {
    return ShareMenuInfo{id, std::move(name), state, suspended, "/w/" + std::to_string(id), "/x/" + std::to_string(id)};
}

// One letter per item: X command, - separator, S share submenu; lower case when disabled.
std::string Shape(const std::vector<TrayMenuItem>& items) {
    std::string shape;
    for (const auto& item : items) {
        char c = item.kind == Kind::Separator ? '-' : item.kind == Kind::Submenu ? 'S' : 'X';
        // Adding 32 turns X into x and S into s. A separator has no lower case: a disabled one
        // would turn '-' (45) into 'M' (77) and break the expected shape, so separators have to be
        // enabled.
        if (!item.enabled) c = static_cast<char>(c + ('a' - 'A'));
        shape += c;
    }
    return shape;
}

// Looks at the top level only; the children of a share entry are not searched. The result refers
// into the given vector, so it may be used only as long as that vector lives.
const TrayMenuItem& ItemWithId(const std::vector<TrayMenuItem>& items, int id) {
    for (const auto& item : items)
        if (item.commandId == id) return item;
    ADD_FAILURE() << "no item " << id;
    // The failure is already recorded, but a reference must still be returned; the static item
    // outlives the call and lets the remaining checks run.
    static TrayMenuItem none;
    return none;
}

TEST(TrayMenuModel, ShapeFollowsTheShares) {
    const struct {
        const char* name;
        std::vector<ShareMenuInfo> shares;
        const char* shape;
    } cases[] = {
        // Exit, About, Website, Start with the desktop, See Errors (disabled: nothing listed),
        // separator, shares, separator, Pause, Synchronize all, New Shared Folder.
        {"no shares", {}, "XXXXx-xxX"},
        {"one share", {Share(0, "Docs")}, "XXXXx-S-XXX"},
        {"two shares", {Share(0, "Docs"), Share(3, "Photos")}, "XXXXx-SS-XXX"},
    };
    // Without shares there is one separator instead of two, and Pause and Synchronize all are
    // lower case, thus disabled; New Shared Folder stays enabled so that a first share can be
    // made.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayMenuModel model;
        model.SetShares(c.shares);
        EXPECT_EQ(Shape(model.Items()), c.shape);
    }
}

TEST(TrayMenuModel, RebuildingTwiceLeavesOneEntryPerShare) {
    TrayMenuModel model;
    model.SetShares({Share(0, "Docs"), Share(1, "Photos")});
    // SetShares replaces the list instead of adding to it: two shares set twice still give "SS",
    // and an empty list brings back the shape of a menu without shares.
    model.SetShares({Share(0, "Docs"), Share(1, "Photos")});
    EXPECT_EQ(Shape(model.Items()), "XXXXx-SS-XXX");
    model.SetShares({});
    EXPECT_EQ(Shape(model.Items()), "XXXXx-xxX");
}

TEST(TrayMenuModel, FixedItemsCarryTheirTextsAndRules) {
    TrayMenuModel model;
    model.SetShares({Share(0, "Docs")});
    model.SetErrorsListed(true);
    model.SetPaused(true);
    const auto items = model.Items();
    const std::vector<std::pair<int, std::string>> texts = {
        {ID_TRAY_EXIT, "Exit"},
        {ID_TRAY_ABOUT, "About \"Quorvane\""},
        {ID_TRAY_WEBSITE, "Open Website"},
        {ID_TRAY_START_WITH_DESKTOP, "Start with the desktop"},
        {ID_TRAY_ERRORS, "See Errors"},
        {ID_TRAY_PAUSE, "Pause synchronization"},
        {ID_TRAY_SYNC_ALL, "Synchronize all"},
        {ID_TRAY_NEW_SHARE, "New Shared Folder"},
    };
    for (const auto& [id, text] : texts) {
        EXPECT_EQ(ItemWithId(items, id).text, text);
        // Exactly one of these entries, New Shared Folder, is the default.
        EXPECT_EQ(ItemWithId(items, id).isDefault, id == ID_TRAY_NEW_SHARE) << id;
    }
    EXPECT_TRUE(ItemWithId(items, ID_TRAY_ERRORS).enabled);
    EXPECT_TRUE(ItemWithId(items, ID_TRAY_PAUSE).checkable);
    EXPECT_TRUE(ItemWithId(items, ID_TRAY_PAUSE).checked);
    EXPECT_TRUE(ItemWithId(items, ID_TRAY_START_WITH_DESKTOP).checkable);
    EXPECT_FALSE(ItemWithId(items, ID_TRAY_START_WITH_DESKTOP).checked);
    model.SetStartsWithDesktop(true);
    // The items held above were taken before this change, so the model is asked again.
    EXPECT_TRUE(ItemWithId(model.Items(), ID_TRAY_START_WITH_DESKTOP).checked);
}

TEST(TrayMenuModel, ShareEntriesAreNumberedWithTheirStateIcon) {
    TrayMenuModel model;
    // The ids are out of order on purpose: the number in the text follows the position in the
    // list, so share 7 is "1." and share 2 is "2.".
    model.SetShares({Share(7, "Docs"), Share(2, "R&D", 1, true), Share(5, "Broken", 2)});
    const auto items = model.Items();
    const struct {
        // Positions 0 to 4 are the fixed entries and 5 is the separator, so the first share stands
        // at 6.
        std::size_t position;
        const char* text;
        MenuIcon icon;
        int shareId;
    } cases[] = {
        {6, "1. Shared Folder: 'Docs'", MenuIcon::ShareActive, 7},
        // A name's '&' stays a character, not a mnemonic.
        {7, "2. Shared Folder: 'R&&D'", MenuIcon::ShareSuspended, 2},
        {8, "3. Shared Folder: 'Broken'", MenuIcon::ShareErrors, 5},
    };
    for (const auto& c : cases) {
        const TrayMenuItem& entry = items.at(c.position);
        EXPECT_EQ(entry.text, c.text);
        EXPECT_EQ(entry.icon, c.icon) << c.text;
        EXPECT_EQ(entry.shareId, c.shareId) << c.text;
        // An ASSERT, because the lines below index the children and must not run with fewer than
        // three.
        ASSERT_EQ(entry.children.size(), 3u);
        EXPECT_EQ(entry.children[0].text, "Open in Windows &Explorer");
        EXPECT_EQ(entry.children[0].icon, MenuIcon::OpenFolder);
        EXPECT_EQ(entry.children[1].text, "Change &password for this Shared Folder");
        EXPECT_EQ(entry.children[2].text, "Cancel this Shared Folder");
    }
    // Only suspension takes a share out of the active count: "Broken", in state 2, still counts,
    // which makes two active and one suspended.
    EXPECT_EQ(model.ActiveCount(), 2);
    EXPECT_EQ(model.SuspendedCount(), 1);
}

TEST(TrayMenuModel, EveryShareIdReachesItsOwnShare) {
    TrayMenuModel model;
    // Gaps and a very large id show that command ids do not run into each other or into the fixed
    // ones, however the share ids are spread.
    const std::vector<int> ids = {0, 99, 100, 250, 1'000'000};
    std::vector<ShareMenuInfo> shares;
    for (int id : ids) shares.push_back(Share(id, "S" + std::to_string(id)));
    model.SetShares(shares);

    std::set<int> seen;
    std::size_t entries = 0;
    for (const auto& entry : model.Items()) {
        // Id 0 may repeat, since it routes to no command; any other id must be unique across fixed
        // entries, share entries and their children.
        EXPECT_TRUE(seen.insert(entry.commandId).second || entry.commandId == 0) << "id twice: " << entry.commandId;
        if (entry.kind != Kind::Submenu) continue;
        ++entries;
        EXPECT_FALSE(model.Route(entry.commandId)) << "a submenu entry is no command";
        // The order here must match the order of the children in a share entry, as the index i is
        // used for both.
        const TrayCommandKind kinds[] = {TrayCommandKind::OpenFolder, TrayCommandKind::ChangePassword,
                                         TrayCommandKind::CancelShare};
        for (std::size_t i = 0; i < 3; ++i) {
            const int id = entry.children[i].commandId;
            EXPECT_TRUE(seen.insert(id).second) << "id twice: " << id;
            EXPECT_EQ(model.Route(id), (TrayCommand{kinds[i], entry.shareId})) << "share " << entry.shareId;
            ASSERT_NE(model.ShareForCommand(id), nullptr);
            EXPECT_EQ(model.ShareForCommand(id)->id, entry.shareId);
        }
    }
    // Without this count the test would also pass if the menu held no share entries at all,
    // because the checks above would be skipped.
    EXPECT_EQ(entries, ids.size());
}

TEST(TrayMenuModel, RoutesFixedCommandsAndRefusesUnknownIds) {
    TrayMenuModel model;
    model.SetShares({Share(0, "Docs")});
    // Only share 0 is set, so an id one stride further on belongs to no share and has to give no
    // command, like 0 and negative ids.
    const struct {
        int id;
        std::optional<TrayCommand> command;
    } cases[] = {
        {ID_TRAY_EXIT, TrayCommand{TrayCommandKind::Exit}},
        {ID_TRAY_ABOUT, TrayCommand{TrayCommandKind::About}},
        {ID_TRAY_WEBSITE, TrayCommand{TrayCommandKind::Website}},
        {ID_TRAY_ERRORS, TrayCommand{TrayCommandKind::Errors}},
        {ID_TRAY_PAUSE, TrayCommand{TrayCommandKind::Pause}},
        {ID_TRAY_SYNC_ALL, TrayCommand{TrayCommandKind::SyncAll}},
        {ID_TRAY_NEW_SHARE, TrayCommand{TrayCommandKind::NewShare}},
        {ID_TRAY_START_WITH_DESKTOP, TrayCommand{TrayCommandKind::StartWithDesktop}},
        {0, std::nullopt},
        {32777, std::nullopt},                                           // an old fixed range means nothing here
        {kFirstShareCommandId + kShareCommandStride + 1, std::nullopt},  // a share that is not in the menu any more
        {-5, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(model.Route(c.id), c.command) << c.id;
}

TEST(TrayTexts, TooltipCountsActiveAndSuspendedShares) {
    const struct {
        std::vector<ShareMenuInfo> shares;
        const char* tooltip;
    } cases[] = {
        {{}, "Quorvane v.2.0 \nActive: 0 \nSuspended: 0"},
        {{Share(0, "A"), Share(1, "B", 1, true)}, "Quorvane v.2.0 \nActive: 1 \nSuspended: 1"},
        {{Share(0, "A", 2), Share(1, "B")}, "Quorvane v.2.0 \nActive: 2 \nSuspended: 0"},
    };
    // A share with errors that is not suspended counts as active, so the last row expects 2 and 0.
    for (const auto& c : cases) {
        TrayMenuModel model;
        model.SetShares(c.shares);
        EXPECT_EQ(TrayTooltipText(model.ActiveCount(), model.SuspendedCount()), c.tooltip);
    }
}

TEST(TrayTexts, ShareTipTitleFollowsSuspension) {
    // The title depends on the flag and the text on the two paths, so no model is needed here.
    const ShareTip active = ShareTipText("/home/u/Docs", "/home/u/Cloud/Docs.exchange", false);
    EXPECT_EQ(active.title, "Sync is Active");
    EXPECT_EQ(active.text, "Shared folder: \t/home/u/Docs \nExchange folder: \t/home/u/Cloud/Docs.exchange");
    EXPECT_EQ(ShareTipText("/a", "/b", true).title, "Sync is suspended (folders are not available)");
}

}  // namespace
}  // namespace quorvane::ui
