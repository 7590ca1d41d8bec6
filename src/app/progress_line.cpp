/*
 * Turns the counts of a synchronisation into one terminal line, and into JSON event data and back.
 * ProgressLine keeps the newest state in m_latest and what was last drawn in m_shown; Offer
 * decides by the clock whether Draw runs, and Draw builds the line with ProgressText and cuts it
 * with FitToWidth. End, or the destructor when End was not called, wipes the line.
 */
#include "app/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

#include "core/text.h"

namespace quorvane::app {
namespace {

// "\r" goes to the line's start, "\x1b[K" erases to its end.
constexpr const char* kLineStart = "\r";
constexpr const char* kEraseToEnd = "\x1b[K";
constexpr std::chrono::milliseconds kRedrawInterval{100};

}  // namespace

std::string ShownName(std::string_view name) {
    if (core::IsValidUtf8(name)) return core::EscapeControlCharacters(name);
    return core::EscapeControlCharacters(core::Utf16LEToUtf8(core::Utf8ToUtf16LE(name)).value_or("?"));
}

std::string ByteCountText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Tenths of the unit, rounded down: never more done than there is.
    std::uint64_t scaled = bytes;
    std::size_t unit = 0;
    // Brings the value below 1000000, so that dividing by 100 gives tenths: 1234567 becomes 1234
    // with the unit MB, then 12 tenths, shown as 1.2 MB. The check of the unit keeps the index
    // inside kUnits.
    while (scaled >= 1000 * 1000 && unit + 1 < std::size(kUnits)) {
        scaled /= 1000;
        ++unit;
    }
    const std::uint64_t tenths = scaled / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string ProgressText(const SyncProgressState& state) {
    std::string text = "synchronising: " + std::to_string(state.filesDone) + " of " + std::to_string(state.filesKnown) +
                       (state.filesKnown == 1 ? " file, " : " files, ") + ByteCountText(state.bytesDone) + " of " +
                       ByteCountText(state.bytesKnown);
    // The name stands last, so cutting the line to the width takes from the name first and spares
    // the counts.
    if (!state.current.empty()) text += ": " + ShownName(state.current);
    return text;
}

std::string FitToWidth(std::string_view text, std::size_t columns) {
    return std::string(core::TruncateCodePoints(text, columns));
}

nlohmann::json ProgressEventData(const SyncProgressState& state) {
    return {{"filesDone", state.filesDone},
            {"filesKnown", state.filesKnown},
            {"bytesDone", state.bytesDone},
            {"bytesKnown", state.bytesKnown},
            {"current", state.current}};
}

std::optional<SyncProgressState> ProgressFromEventData(const nlohmann::json& data) {
    if (!data.is_object()) return std::nullopt;
    const auto count = [&data](const char* name) -> std::optional<std::uint64_t> {
        const auto it = data.find(name);
        // A negative or fractional number is refused just like a missing one.
        if (it == data.end() || !it->is_number_unsigned()) return std::nullopt;
        return it->get<std::uint64_t>();
    };
    const auto filesDone = count("filesDone");
    const auto filesKnown = count("filesKnown");
    const auto bytesDone = count("bytesDone");
    const auto bytesKnown = count("bytesKnown");
    if (!filesDone || !filesKnown || !bytesDone || !bytesKnown) return std::nullopt;
    SyncProgressState state{
        static_cast<std::size_t>(*filesDone), static_cast<std::size_t>(*filesKnown), *bytesDone, *bytesKnown, {}};
    // The name may be absent or of another type: it then stays empty, and ProgressText leaves it
    // out.
    if (const auto current = data.find("current"); current != data.end() && current->is_string())
        state.current = current->get<std::string>();
    return state;
}

std::size_t TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

bool ShowsProgress(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

std::chrono::milliseconds ProgressLine::DefaultDelay() {
    // Tests draw at once, so that they need not make work that lasts long enough.
    if (const char* value = std::getenv("QUORVANE_PROGRESS_DELAY_MS"); value != nullptr && *value != '\0') {
        char* end = nullptr;
        const long milliseconds = std::strtol(value, &end, 10);
        // The whole value must be a number: with 250ms the parsing stops at the m, and the default
        // of a second applies.
        if (*end == '\0' && milliseconds >= 0) return std::chrono::milliseconds(milliseconds);
    }
    return std::chrono::seconds(1);
}

ProgressLine::ProgressLine(std::ostream& out, std::function<std::size_t()> columns, std::chrono::milliseconds delay)
    : m_out(out), m_columns(std::move(columns)), m_dueAt(Clock::now() + delay) {}

ProgressLine::~ProgressLine() {
    // Ended early (by an error): the line shown goes, nothing new is drawn.
    if (m_ended || !m_shown) return;
    m_out << kLineStart << kEraseToEnd;
    m_out.flush();
}

void ProgressLine::Offer(const SyncProgressState& state) {
    if (m_ended) return;
    m_latest = state;
    const auto now = Clock::now();
    // m_latest is already set here, so End can still show a state that came too soon after the
    // last draw.
    if (now < m_dueAt || now - m_drawnAt < kRedrawInterval || m_shown == m_latest) return;
    Draw();
}

void ProgressLine::End() {
    if (m_ended) return;
    m_ended = true;
    // Offer obeys the same due time, so before it there is no line on the screen to wipe.
    if (Clock::now() < m_dueAt || !m_latest) return;
    if (m_shown != m_latest) Draw();
    m_out << kLineStart << kEraseToEnd;
    m_out.flush();
}

void ProgressLine::Draw() {
    // The last column stays free: a terminal that wraps there would push the line down.
    const std::size_t columns = m_columns ? m_columns() : 80;
    // The erasing comes after the text, so a shorter line leaves no tail of a longer one. Of 80
    // columns 79 are used; a width of 0 or 1 gives 1.
    m_out << kLineStart << FitToWidth(ProgressText(*m_latest), columns > 1 ? columns - 1 : 1) << kEraseToEnd;
    m_out.flush();
    m_shown = m_latest;
    m_drawnAt = Clock::now();
}

}  // namespace quorvane::app
