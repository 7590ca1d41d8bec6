#pragma once
// The progress of a synchronisation on a terminal: one line, redrawn in place, cut to the
// terminal's width, and wiped before anything else is printed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "sync/sync_progress.h"

namespace quorvane::app {

// A file name as it can go to a terminal: control characters escaped, and bytes that are not
// UTF-8 shown as U+FFFD (as the control channel carries them), never passed on raw.
std::string ShownName(std::string_view name);
// "synchronising: 3 of 10 files, 1.2 MB of 5.0 MB: Reports/q1.xlsx" (the name escaped).
std::string ProgressText(const SyncProgressState& state);
// "512 B", "1.2 kB", "3.0 MB", ...
std::string ByteCountText(std::uint64_t bytes);
// `text` cut to at most `columns` code points, never inside a UTF-8 sequence.
std::string FitToWidth(std::string_view text, std::size_t columns);

// The name of the control channel event that carries the progress.
inline constexpr const char* kProgressEvent = "progress";
// The progress as a control channel event carries it, and back (nullopt for anything else).
nlohmann::json ProgressEventData(const SyncProgressState& state);
std::optional<SyncProgressState> ProgressFromEventData(const nlohmann::json& data);

// The columns of the terminal on standard error (80 when it does not say).
std::size_t TerminalColumns();
// True when a command's progress is to be drawn: standard error is a terminal and not `quiet`.
bool ShowsProgress(bool quiet);

class ProgressLine {
  public:
    // Draws on `out` once `delay` has passed since its creation; `columns` is asked at every draw
    // (the terminal may be resized).
    ProgressLine(std::ostream& out, std::function<std::size_t()> columns, std::chrono::milliseconds delay);
    // The delay users get: a second, so that a quick synchronisation shows no progress at all.
    static std::chrono::milliseconds DefaultDelay();
    // Wipes a line still shown.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The latest state: drawn when due and different from what is shown, at most every tenth of
    // a second.
    void Offer(const SyncProgressState& state);
    // Shows the latest state (when due and not shown yet), then wipes the line; nothing is drawn
    // after. Without any state offered nothing is drawn at all.
    void End();

  private:
    void Draw();

    using Clock = std::chrono::steady_clock;
    std::ostream& m_out;
    std::function<std::size_t()> m_columns;
    Clock::time_point m_dueAt;
    Clock::time_point m_drawnAt{};
    std::optional<SyncProgressState> m_latest;  // none before the first state offered
    std::optional<SyncProgressState> m_shown;
    bool m_ended = false;
};

}  // namespace quorvane::app
