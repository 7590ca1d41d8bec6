#pragma once
// The commands of a share's submenu that ask the user first: the password change, cancelling the
// share, and the choices for a share the engine holds. Each works on the engine through a small
// interface, so that tests drive the real dialogs with a fake behind them.
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "sync/share_actions.h"
#include "ui/held_share.h"
#include "ui/message_service.h"

class QWidget;

namespace quorvane::ui::qt {

class ISharePasswords {
  public:
    virtual ~ISharePasswords() = default;
    // The share's password bytes; none when there is no such share.
    virtual std::optional<std::string> CurrentPassword(int shareId) = 0;
    // Stores the new password and starts the re-encryption.
    virtual PasswordChangeResult StorePassword(int shareId, const std::string& password) = 0;
    // The code page in which the share's password is typed; 0: the program's.
    virtual int PasswordCodePage(int /*shareId*/) { return 0; }
};

// Asks for the old password until it is right (or the user cancels), then for the new one twice,
// and stores it. True when the password changed.
bool ChangePassword(QWidget* owner, int shareId, ISharePasswords& passwords);

// Asks, then removes the share; a popup tells of success (through `showMessage`), a box of
// failure. True when the share was removed.
bool RemoveSharing(QWidget* owner, int shareId, const std::function<bool(int shareId)>& removePair,
                   const std::function<void(MessagePtr)>& showMessage);

// Shows the question for a held share; true when the user chose to go ahead.
bool AskHeldShareQuestion(QWidget* owner, const HeldShareQuestion& question);

}  // namespace quorvane::ui::qt
