#pragma once
// The tray's tooltip and the tip shown over a share's menu entry, from the catalogue.
#include <cstddef>
#include <string>

namespace quorvane::ui {

// "Quorvane v.2.0", then the active and the suspended shares.
std::string TrayTooltipText(int activeShares, int suspendedShares);

struct ShareTip {
    std::string title;
    std::string text;
};
ShareTip ShareTipText(const std::string& workingFolder, const std::string& exchangeFolder, bool suspended);

// Texts of the desktop program that the catalogue does not hold (English only).
inline constexpr const char* kMoreMessagesText =
    "%d more messages are not shown as popups. See Errors in the tray menu lists the errors.";
inline constexpr const char* kNoTrayText =
    "No system tray was found. Quorvane keeps running: its commands are in the small Quorvane window until a "
    "tray appears.";
inline constexpr const char* kPasswordPromptTitle = "Quorvane - Password";
inline constexpr const char* kHeldShareMark = " (held)";
inline constexpr const char* kChangedFoldersMark = " (folders changed)";
inline constexpr const char* kConfirmDeletionsItem = "Confirm the held deletions...";
inline constexpr const char* kAcceptFoldersItem = "Accept the folders as they are now...";

// The text of the popup that stands for `count` messages that found no place on the screen.
std::string SummaryPopupText(std::size_t count);

}  // namespace quorvane::ui
