/*
 * Turns tray states into the name of the picture to show: SetState picks the picture, NextFrame
 * steps through the busy loop, and View hands out the result. Both changing calls return whether a
 * redraw is due.
 */
#include "ui/tray_state.h"

namespace quorvane::ui {
namespace {

std::string BusyFrameImage(int frame) { return "busy-" + std::to_string(frame + 1); }

}  // namespace

bool TrayIconState::SetState(int state) {
    if (state == m_state) return false;
    m_state = state;
    switch (state) {
        case TrayIdle:
            m_image = "idle";
            break;
        case TrayErrors:
            m_image = "errors";
            break;
        case TrayPaused:
            m_image = "paused";
            break;
        case TrayBusy:
            m_animating = true;
            m_frame = 0;
            m_image = BusyFrameImage(m_frame);
            return true;
        default:
            return false;  // stored, but nothing to show for it
    }
    m_animating = false;
    return true;
}

bool TrayIconState::NextFrame() {
    if (!m_animating) return false;
    // Frames count from 0 but picture names from 1: after frame 6 (busy-7) comes frame 0 (busy-1).
    m_frame = (m_frame + 1) % kBusyFrameCount;
    m_image = BusyFrameImage(m_frame);
    return true;
}

TrayIconView TrayIconState::View() const { return TrayIconView{m_image.empty() ? "idle" : m_image, m_animating}; }

}  // namespace quorvane::ui
