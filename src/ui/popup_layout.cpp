/*
 * Computes popup sizes and positions and limits how many popups stand. Place only computes: a
 * popup pushes later ones upwards once Add has registered it, and until Remove or Clear.
 * PopupFlood keeps its own counts, apart from the stack.
 */
#include "ui/popup_layout.h"

#include <algorithm>
#include <tuple>

namespace quorvane::ui {

// The division drops the remainder: 59 characters give 85, 60 give 100 and 150 give 115.
int PopupHeight(std::size_t characters) { return static_cast<int>(characters / 60) * 15 + 85; }

std::size_t CountCharacters(std::string_view utf8) {
    // Every byte but the continuation bytes (10xxxxxx) starts a character.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void PopupStack::SetAnchor(int right, int bottom) { m_anchor = std::make_pair(right, bottom); }

std::optional<PopupRect> PopupStack::Place(int width, int height) const {
    int right = m_available.Right();
    int bottom = m_available.Bottom();
    if (m_anchor) std::tie(right, bottom) = *m_anchor;
    PopupRect rect{right - width, bottom - height, width, height};
    // Each move goes strictly upwards, so the passes end.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& standing : m_standing) {
            if (!standing.second.Intersects(rect)) continue;
            // With height 100 and a standing top of 900 the new top is 800; that place may hit a
            // popup already checked, hence another full pass.
            rect.top = standing.second.top - height;
            moved = true;
        }
    }
    if (rect.top < m_available.top) return std::nullopt;
    return rect;
}

void PopupStack::Add(int key, PopupRect rect) { m_standing.emplace_back(key, rect); }

void PopupStack::Remove(int key) {
    std::erase_if(m_standing, [key](const auto& standing) { return standing.first == key; });
}

PopupFlood::Decision PopupFlood::Admit(bool fits) {
    if (fits && m_onScreen < kMaxPopupsOnScreen) {
        ++m_onScreen;
        return Decision::Show;
    }
    ++m_summarised;
    return Decision::Summarise;
}

void PopupFlood::PopupClosed() {
    // The count is unsigned: a decrement at 0 would wrap to a huge value.
    if (m_onScreen > 0) --m_onScreen;
}

void PopupFlood::Reset() {
    m_onScreen = 0;
    m_summarised = 0;
}

}  // namespace quorvane::ui
