#pragma once
// Which picture the tray icon shows: one per state, and seven frames in turn while busy.
#include <chrono>
#include <string>

#include "ui/message_service.h"

namespace quorvane::ui {

inline constexpr int kBusyFrameCount = 7;
inline constexpr std::chrono::milliseconds kBusyFrameInterval{500};
// The state before the first change, so that the first change always shows.
inline constexpr int kTrayStateUnset = 4;

// The picture for an icon state: "idle", "errors", "paused", or "busy-1" to "busy-7".
struct TrayIconView {
    std::string image;
    bool animating = false;
    bool operator==(const TrayIconView&) const = default;
};

class TrayIconState {
  public:
    // The state the caller asks for. Returns true when the picture or the animation changed
    // (the same state again, or an unknown one, changes nothing shown).
    bool SetState(int state);
    // The next busy frame; false (nothing to show) while not animating.
    bool NextFrame();

    int State() const { return m_state; }
    bool Animating() const { return m_animating; }
    int Frame() const { return m_frame; }
    TrayIconView View() const;

  private:
    int m_state = kTrayStateUnset;
    bool m_animating = false;
    int m_frame = 0;
    std::string m_image;
};

}  // namespace quorvane::ui
