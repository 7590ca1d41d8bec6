/*
 * Builds the tray's tooltip, the tip over a share and the summary popup by filling counts and
 * folder paths into format texts.
 */
#include "ui/tray_texts.h"

#include "core/format.h"
#include "core/message_catalogue.h"

namespace quorvane::ui {

std::string TrayTooltipText(int activeShares, int suspendedShares) {
    return core::FormatText(core::MessageTextOrEmpty("tray.icon.title"), std::string(QUORVANE_VERSION_TEXT),
                            activeShares, suspendedShares);
}

ShareTip ShareTipText(const std::string& workingFolder, const std::string& exchangeFolder, bool suspended) {
    ShareTip tip;
    tip.title = core::MessageTextOrEmpty(suspended ? "CQuorvaneDlg.trayFolderTipTitleSuspended"
                                                   : "CQuorvaneDlg.trayFolderTipTitleActive");
    tip.text = core::FormatText(core::MessageTextOrEmpty("CQuorvaneDlg.trayFolderTip"), workingFolder, exchangeFolder);
    return tip;
}

// The format holds a %d, hence the cast to int: a count of 3 starts the text with "3 more
// messages".
std::string SummaryPopupText(std::size_t count) { return core::FormatText(kMoreMessagesText, static_cast<int>(count)); }

}  // namespace quorvane::ui
