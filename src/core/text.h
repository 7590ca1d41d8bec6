#pragma once
// UTF-8 and UTF-16LE helpers for the formats that store UTF-16LE.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::core {

bool IsValidUtf8(std::string_view text);
// UTF-16LE bytes of a UTF-8 text; invalid bytes become U+FFFD.
std::string Utf8ToUtf16LE(std::string_view utf8);
// The same, appended to `out`; returns the number of UTF-16 code units appended.
std::size_t AppendUtf16LE(std::string& out, std::string_view utf8);
// Number of UTF-16 code units of a UTF-8 text (as Utf8ToUtf16LE would write).
std::size_t Utf16Length(std::string_view utf8);
// UTF-8 text of UTF-16LE bytes (an odd byte count or a lone surrogate gives nullopt).
std::optional<std::string> Utf16LEToUtf8(std::string_view utf16le);
// The text cut to at most `maxCodePoints` code points, never inside a UTF-8 sequence.
std::string_view TruncateCodePoints(std::string_view text, std::size_t maxCodePoints);
std::size_t CodePointCount(std::string_view text);
// The text with every control character made visible, so that a name from elsewhere can neither
// start a line of its own in a log or on a terminal nor reach a terminal as an escape sequence:
// line feed, carriage return and tab as \n, \r, \t; other C0 characters and DEL as \xNN; C1
// characters (U+0080 to U+009F) as \u{NNNN}. Everything else, invalid UTF-8 included, is kept.
std::string EscapeControlCharacters(std::string_view text);
// The same for text of several lines and columns (another program's output): line feeds and tabs
// stay as they are.
std::string EscapeControlCharactersKeepingLines(std::string_view text);
// Overwrites a secret's bytes (in a way the compiler keeps) and empties it.
void WipeSecret(std::string& secret);
// Wipes the held secret when it goes out of scope.
class WipedOnExit {
  public:
    explicit WipedOnExit(std::string& secret) : m_secret(secret) {}
    ~WipedOnExit() { WipeSecret(m_secret); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

  private:
    std::string& m_secret;
};

}  // namespace quorvane::core
