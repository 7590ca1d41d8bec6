#pragma once
// What the tray says about a share the engine holds back: the tip over its menu entry, and the
// questions behind its choices, each saying what will happen to how many files.
#include <cstddef>
#include <string>

#include "ui/tray_menu_model.h"
#include "ui/tray_texts.h"

namespace quorvane::ui {

// The tip over a share's entry: the usual one, with the reason when the share is held or its
// folders changed.
ShareTip ShareTipFor(const ShareMenuInfo& share);

struct HeldShareQuestion {
    std::string title;
    std::string text;
    std::string goAheadButton;  // the choice that changes something
    std::string leaveButton;    // the default: nothing changes
};

// "1 file", "12 files".
std::string FilesCountText(std::size_t count);

// For a share whose deletions wait for confirmation.
HeldShareQuestion DeletionsQuestion(const ShareMenuInfo& share);
// For a suspended share whose folders changed.
HeldShareQuestion AcceptFoldersQuestion(const ShareMenuInfo& share);

}  // namespace quorvane::ui
