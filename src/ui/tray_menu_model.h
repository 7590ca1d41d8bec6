#pragma once
// The tray menu as data: the fixed commands, one submenu per share and the rules that enable,
// check and mark them. The Qt layer only shows these items and hands chosen ids back to Route.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::ui {

enum class TrayCommandKind {
    Exit,
    About,
    Website,
    Errors,
    Pause,
    SyncAll,
    NewShare,
    OpenFolder,
    ChangePassword,
    CancelShare,
    StartWithDesktop,
    ConfirmDeletions,
    AcceptFolders,
};

struct TrayCommand {
    TrayCommandKind kind = TrayCommandKind::Exit;
    int shareId = -1;  // the share of a per-share command, else -1
    bool operator==(const TrayCommand&) const = default;
};

// The fixed commands keep their historic numbers (icons and logs refer to them).
inline constexpr int ID_TRAY_EXIT = 34200;
inline constexpr int ID_TRAY_ABOUT = 207;
inline constexpr int ID_TRAY_WEBSITE = 32772;
inline constexpr int ID_TRAY_ERRORS = 32773;
inline constexpr int ID_TRAY_PAUSE = 32776;
inline constexpr int ID_TRAY_SYNC_ALL = 32771;
inline constexpr int ID_TRAY_NEW_SHARE = 32774;
inline constexpr int ID_TRAY_START_WITH_DESKTOP = 32790;
// Per-share ids are handed out from here on at every rebuild, kShareCommandStride per share, so
// any share id (however large) has ids of its own.
inline constexpr int kFirstShareCommandId = 40000;
inline constexpr int kShareCommandStride = 6;

enum class MenuIcon {
    None,
    Exit,
    About,
    Website,
    Errors,
    Pause,
    SyncAll,
    NewShare,
    ShareActive,
    ShareSuspended,
    ShareErrors,
    OpenFolder,
    ChangePassword,
    CancelShare,
};

// What the menu needs to know of a share. `state` is the pair service's PairState
// (0 fine, 1 suspended, 2 errors listed or gone).
struct ShareMenuInfo {
    int id = -1;
    std::string name;
    int state = 0;
    bool suspended = false;
    std::string workingFolder;
    std::string exchangeFolder;
    // The deletion guard holds the share: a scan would have deleted this many files from each
    // folder and waits for the user's confirmation.
    bool held = false;
    std::size_t heldFromWorking = 0;
    std::size_t heldFromExchange = 0;
    // Why a suspended share is suspended when its folders are there but are not the ones it knew
    // (replaced, moved, emptied, a mount gone); empty when a folder is simply missing.
    std::string suspendReason{};
    // How many files the share's list holds (0 when the list is not loaded).
    std::size_t listedFiles = 0;
};

// A held share waits for the user: it may confirm the deletions, or leave it held.
bool WaitsForDeletionConfirmation(const ShareMenuInfo& share);
// A suspended share whose folders are there but changed: the user may accept them as they are.
bool WaitsForFolderAcceptance(const ShareMenuInfo& share);

struct TrayMenuItem {
    enum class Kind { Command, Separator, Submenu };
    Kind kind = Kind::Command;
    int commandId = 0;  // 0 for separators
    std::string text;
    MenuIcon icon = MenuIcon::None;
    bool enabled = true;
    bool isDefault = false;  // shown bold; the command of a plain click
    bool checkable = false;
    bool checked = false;
    int shareId = -1;  // the share of a share entry or of its actions
    std::vector<TrayMenuItem> children;
};

class TrayMenuModel {
  public:
    TrayMenuModel();

    // Rebuilds the share entries (in the given order) and the counts.
    void SetShares(std::vector<ShareMenuInfo> shares);
    // "See Errors" is enabled while errors are listed.
    void SetErrorsListed(bool listed);
    void SetPaused(bool paused);
    bool IsPaused() const { return m_paused; }
    // "Start with the desktop" is checked while the desktop starts the program at login.
    void SetStartsWithDesktop(bool starts);
    bool StartsWithDesktop() const { return m_startsWithDesktop; }

    // The whole menu, top to bottom, built from the current state.
    std::vector<TrayMenuItem> Items() const;
    // The command behind an id of the current menu; none for ids it does not hold (a submenu
    // entry, a separator, an id of an older menu).
    std::optional<TrayCommand> Route(int commandId) const;
    // The share shown under an id (share entries and their actions), for tooltips.
    const ShareMenuInfo* ShareForCommand(int commandId) const;

    const std::vector<ShareMenuInfo>& Shares() const { return m_shares; }
    int ActiveCount() const;
    int SuspendedCount() const;

  private:
    std::vector<ShareMenuInfo> m_shares;
    bool m_errorsListed = false;
    bool m_paused = false;
    bool m_startsWithDesktop = false;

    // Ids of a share's entry and actions, by its position in the list.
    static int ShareEntryId(std::size_t index) {
        return kFirstShareCommandId + static_cast<int>(index) * kShareCommandStride;
    }
    TrayMenuItem FixedItem(int commandId, const char* key, MenuIcon icon) const;
    TrayMenuItem ShareEntry(std::size_t index) const;
};

// A text shown in a menu, with '&' doubled so that names never turn into mnemonics.
std::string EscapeMenuMnemonics(const std::string& text);
// The icon of a share entry for a pair state.
MenuIcon ShareStateIcon(int pairState);

}  // namespace quorvane::ui
