/*
 * Describes the tray menu as plain data and turns a chosen command id back into a command with its
 * share. A share's ids are computed from its position in `m_shares`: ShareEntry adds a fixed
 * offset per action to the entry's id, and Route and ShareForCommand divide to recover position
 * and offset. Ids therefore fit only the list they were built from; after SetShares the items have
 * to be fetched again, or an old id may mean another share. The setters only store values, which
 * show up at the next call of Items.
 */
#include "ui/tray_menu_model.h"

#include "core/format.h"
#include "core/message_catalogue.h"
#include "ui/tray_texts.h"

namespace quorvane::ui {
namespace {

std::string Text(const char* key) { return core::MessageTextOrEmpty(key); }

// Offsets of a share's ids from its entry id.
constexpr int kOpenOffset = 1;
// The offsets must differ, stay below kShareCommandStride and leave 0 to the submenu entry. Route
// reverses them: kFirstShareCommandId + 2 * kShareCommandStride + 3 is the cancel command of the
// third share.
constexpr int kPasswordOffset = 2;
constexpr int kCancelOffset = 3;
constexpr int kConfirmDeletionsOffset = 4;
constexpr int kAcceptFoldersOffset = 5;

TrayMenuItem Separator() {
    TrayMenuItem item;
    item.kind = TrayMenuItem::Kind::Separator;
    return item;
}

}  // namespace

TrayMenuModel::TrayMenuModel() = default;

// Replaces the whole list, so pointers obtained from ShareForCommand are invalid afterwards.
void TrayMenuModel::SetShares(std::vector<ShareMenuInfo> shares) { m_shares = std::move(shares); }

void TrayMenuModel::SetErrorsListed(bool listed) { m_errorsListed = listed; }

void TrayMenuModel::SetPaused(bool paused) { m_paused = paused; }

void TrayMenuModel::SetStartsWithDesktop(bool starts) { m_startsWithDesktop = starts; }

TrayMenuItem TrayMenuModel::FixedItem(int commandId, const char* key, MenuIcon icon) const {
    TrayMenuItem item;
    item.commandId = commandId;
    item.text = Text(key);
    item.icon = icon;
    return item;
}

// `index` is a position in `m_shares`, not a share id, and must be in range: it is not checked
// here.
TrayMenuItem TrayMenuModel::ShareEntry(std::size_t index) const {
    const ShareMenuInfo& share = m_shares[index];
    const int entryId = ShareEntryId(index);
    TrayMenuItem entry;
    entry.kind = TrayMenuItem::Kind::Submenu;
    entry.commandId = entryId;
    // The number shown is the position plus one, so the first share is 1. The name is escaped
    // because a single '&' in a menu text marks a shortcut letter and would vanish from the name.
    entry.text =
        core::FormatText(Text("menu.sharedFolder"), static_cast<int>(index + 1), EscapeMenuMnemonics(share.name));
    entry.icon = ShareStateIcon(share.state);
    // Only one mark fits the entry: a share that waits for both answers shows the one for
    // deletions, though both commands are offered below.
    const char* mark = WaitsForDeletionConfirmation(share) ? kHeldShareMark
                       : WaitsForFolderAcceptance(share)   ? kChangedFoldersMark
                                                           : nullptr;
    if (mark) {
        while (!entry.text.empty() && entry.text.back() == ' ') entry.text.pop_back();
        entry.text += mark;
    }
    // Overrides the icon chosen from the state, which for a held share in state 0 would be the
    // active one. Waiting for folder acceptance leaves the icon alone.
    if (WaitsForDeletionConfirmation(share)) entry.icon = MenuIcon::ShareErrors;
    entry.shareId = share.id;
    const struct {
        int offset;
        const char* key;
        MenuIcon icon;
    } actions[] = {{kOpenOffset, "menu.explorer", MenuIcon::OpenFolder},
                   {kPasswordOffset, "menu.changePassword", MenuIcon::ChangePassword},
                   {kCancelOffset, "menu.cancelShare", MenuIcon::CancelShare}};
    // These three are offered whatever state the share is in.
    for (const auto& action : actions) {
        TrayMenuItem item = FixedItem(entryId + action.offset, action.key, action.icon);
        item.shareId = share.id;
        entry.children.push_back(std::move(item));
    }
    const bool confirm = WaitsForDeletionConfirmation(share);
    const bool accept = WaitsForFolderAcceptance(share);
    // One separator serves both optional commands, and none is added when neither applies.
    if (confirm || accept) entry.children.push_back(Separator());
    if (confirm) {
        // Built by hand because the text is a constant, while FixedItem looks its text up in the
        // message catalogue.
        TrayMenuItem item;
        item.commandId = entryId + kConfirmDeletionsOffset;
        item.text = kConfirmDeletionsItem;
        item.icon = MenuIcon::CancelShare;
        item.shareId = share.id;
        entry.children.push_back(std::move(item));
    }
    if (accept) {
        TrayMenuItem item;
        item.commandId = entryId + kAcceptFoldersOffset;
        item.text = kAcceptFoldersItem;
        item.icon = MenuIcon::OpenFolder;
        item.shareId = share.id;
        entry.children.push_back(std::move(item));
    }
    return entry;
}

std::vector<TrayMenuItem> TrayMenuModel::Items() const {
    std::vector<TrayMenuItem> items;
    items.push_back(FixedItem(ID_TRAY_EXIT, "menu.exit", MenuIcon::Exit));
    items.push_back(FixedItem(ID_TRAY_ABOUT, "menu.about", MenuIcon::About));
    items.push_back(FixedItem(ID_TRAY_WEBSITE, "menu.site", MenuIcon::Website));
    TrayMenuItem startWithDesktop = FixedItem(ID_TRAY_START_WITH_DESKTOP, "menu.startWithDesktop", MenuIcon::None);
    startWithDesktop.checkable = true;
    startWithDesktop.checked = m_startsWithDesktop;
    items.push_back(std::move(startWithDesktop));
    TrayMenuItem errors = FixedItem(ID_TRAY_ERRORS, "menu.errList", MenuIcon::Errors);
    // The entry stays visible but cannot be chosen while no errors are listed.
    errors.enabled = m_errorsListed;
    items.push_back(std::move(errors));
    items.push_back(Separator());
    for (std::size_t i = 0; i < m_shares.size(); ++i) items.push_back(ShareEntry(i));
    // Without shares this would put two separators next to each other.
    if (!m_shares.empty()) items.push_back(Separator());
    TrayMenuItem pause = FixedItem(ID_TRAY_PAUSE, "menu.pause", MenuIcon::Pause);
    // With no shares there is nothing to pause, but the check mark still shows the stored flag.
    pause.enabled = !m_shares.empty();
    pause.checkable = true;
    pause.checked = m_paused;
    items.push_back(std::move(pause));
    TrayMenuItem syncAll = FixedItem(ID_TRAY_SYNC_ALL, "menu.syncNow", MenuIcon::SyncAll);
    syncAll.enabled = !m_shares.empty();
    items.push_back(std::move(syncAll));
    TrayMenuItem newShare = FixedItem(ID_TRAY_NEW_SHARE, "menu.newShare", MenuIcon::NewShare);
    newShare.isDefault = true;
    items.push_back(std::move(newShare));
    return items;
}

// The fixed ids are matched first, so they must lie outside the range used for shares. The result
// is empty for an id that belongs to no command, which includes the submenu entry itself.
std::optional<TrayCommand> TrayMenuModel::Route(int commandId) const {
    switch (commandId) {
        case ID_TRAY_EXIT:
            return TrayCommand{TrayCommandKind::Exit};
        case ID_TRAY_ABOUT:
            return TrayCommand{TrayCommandKind::About};
        case ID_TRAY_WEBSITE:
            return TrayCommand{TrayCommandKind::Website};
        case ID_TRAY_ERRORS:
            return TrayCommand{TrayCommandKind::Errors};
        case ID_TRAY_PAUSE:
            return TrayCommand{TrayCommandKind::Pause};
        case ID_TRAY_SYNC_ALL:
            return TrayCommand{TrayCommandKind::SyncAll};
        case ID_TRAY_NEW_SHARE:
            return TrayCommand{TrayCommandKind::NewShare};
        case ID_TRAY_START_WITH_DESKTOP:
            return TrayCommand{TrayCommandKind::StartWithDesktop};
        default:
            break;
    }
    if (commandId < kFirstShareCommandId) return std::nullopt;
    const auto index = static_cast<std::size_t>((commandId - kFirstShareCommandId) / kShareCommandStride);
    // Catches an id from a menu that was built when the list was longer.
    if (index >= m_shares.size()) return std::nullopt;
    const ShareMenuInfo& share = m_shares[index];
    const int shareId = share.id;
    switch ((commandId - kFirstShareCommandId) % kShareCommandStride) {
        case kOpenOffset:
            return TrayCommand{TrayCommandKind::OpenFolder, shareId};
        case kPasswordOffset:
            return TrayCommand{TrayCommandKind::ChangePassword, shareId};
        case kCancelOffset:
            return TrayCommand{TrayCommandKind::CancelShare, shareId};
        case kConfirmDeletionsOffset:
            // Tested again because the shares may have been replaced since the menu was built; a
            // command whose reason is gone is then ignored.
            if (!WaitsForDeletionConfirmation(share)) return std::nullopt;
            return TrayCommand{TrayCommandKind::ConfirmDeletions, shareId};
        case kAcceptFoldersOffset:
            if (!WaitsForFolderAcceptance(share)) return std::nullopt;
            return TrayCommand{TrayCommandKind::AcceptFolders, shareId};
        default:
            return std::nullopt;  // the submenu entry itself
    }
}

// Accepts any id within a share's block, also the submenu entry's own, which Route rejects. The
// pointer refers into `m_shares` and lasts only until the next SetShares.
const ShareMenuInfo* TrayMenuModel::ShareForCommand(int commandId) const {
    // Needed before the division, which rounds towards zero: an id one below the first would give
    // -1 / kShareCommandStride = 0 and so name the first share.
    if (commandId < kFirstShareCommandId) return nullptr;
    const auto index = static_cast<std::size_t>((commandId - kFirstShareCommandId) / kShareCommandStride);
    return index < m_shares.size() ? &m_shares[index] : nullptr;
}

int TrayMenuModel::ActiveCount() const {
    int count = 0;
    for (const auto& share : m_shares) count += share.suspended ? 0 : 1;
    return count;
}

// Derived from the active count, so the two always add up to the number of shares: with five
// shares of which two are suspended, 5 - 3 = 2.
int TrayMenuModel::SuspendedCount() const { return static_cast<int>(m_shares.size()) - ActiveCount(); }

bool WaitsForDeletionConfirmation(const ShareMenuInfo& share) {
    // Both sides count: held with 0 from the working folder and 3 from the exchange folder waits,
    // while held with 0 and 0 does not.
    return share.held && share.heldFromWorking + share.heldFromExchange > 0;
}

// A share suspended without a stated reason is not waiting for an answer.
bool WaitsForFolderAcceptance(const ShareMenuInfo& share) { return share.suspended && !share.suspendReason.empty(); }

// "R&D" becomes "R&&D", which a menu shows as "R&D". Going byte by byte does not harm UTF-8,
// because no byte of a multi-byte character equals '&'.
std::string EscapeMenuMnemonics(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        if (c == '&') escaped += '&';
    }
    return escaped;
}

MenuIcon ShareStateIcon(int pairState) {
    switch (pairState) {
        case 0:
            return MenuIcon::ShareActive;
        case 1:
            return MenuIcon::ShareSuspended;
        // Any state other than 0 and 1, negative or newly introduced ones included, is shown as an
        // error.
        default:
            return MenuIcon::ShareErrors;
    }
}

}  // namespace quorvane::ui
