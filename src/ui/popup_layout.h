#pragma once
// Where notification popups go and how many may stand: sizes by text length, stacking upwards
// from the bottom-right corner of the available area without overlap, and a limit beyond which
// further messages are only counted in one summary popup.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::ui {

struct PopupRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int Right() const { return left + width; }
    int Bottom() const { return top + height; }
    bool Intersects(const PopupRect& other) const {
        return left < other.Right() && other.left < Right() && top < other.Bottom() && other.top < Bottom();
    }
    bool operator==(const PopupRect&) const = default;
};

inline constexpr int kPopupWidth = 350;
// Popups on screen at once, the summary popup not counted.
inline constexpr std::size_t kMaxPopupsOnScreen = 4;

// Height for a text of `characters` characters: 15 pixels per started line of 60, plus the frame.
int PopupHeight(std::size_t characters);
// Characters (not bytes) of a UTF-8 text.
std::size_t CountCharacters(std::string_view utf8);

class PopupStack {
  public:
    explicit PopupStack(PopupRect available = {}) : m_available(available) {}
    void SetAvailable(PopupRect available) { m_available = available; }
    // A popup the user moved: later popups start from its bottom-right corner.
    void SetAnchor(int right, int bottom);

    // The place of a new popup: bottom-right (or the anchor), moved up above every standing popup
    // it would overlap. None when it would stand above the top of the available area.
    std::optional<PopupRect> Place(int width, int height) const;
    // Registers a standing popup under `key`.
    void Add(int key, PopupRect rect);
    void Remove(int key);
    void Clear() { m_standing.clear(); }
    std::size_t Count() const { return m_standing.size(); }

  private:
    PopupRect m_available;
    std::optional<std::pair<int, int>> m_anchor;
    std::vector<std::pair<int, PopupRect>> m_standing;
};

// Counts the regular popups on screen and the messages that found no place.
class PopupFlood {
  public:
    enum class Decision { Show, Summarise };
    // A new message: shown while fewer than the limit stand and `fits`, else counted.
    Decision Admit(bool fits);
    // A regular popup went (closed or timed out).
    void PopupClosed();
    // The summary popup went: counting starts again.
    void SummaryClosed() { m_summarised = 0; }
    // Everything went at once (a menu opened).
    void Reset();
    std::size_t OnScreen() const { return m_onScreen; }
    // Messages counted in the summary popup; 0 when none is needed.
    std::size_t Summarised() const { return m_summarised; }

  private:
    std::size_t m_onScreen = 0;
    std::size_t m_summarised = 0;
};

}  // namespace quorvane::ui
