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
// Number of UTF-16 code units of a UTF-8 text (as Utf8ToUtf16LE would write).
std::size_t Utf16Length(std::string_view utf8);
// UTF-8 text of UTF-16LE bytes (an odd byte count or a lone surrogate gives nullopt).
std::optional<std::string> Utf16LEToUtf8(std::string_view utf16le);
// The text cut to at most `maxCodePoints` code points, never inside a UTF-8 sequence.
std::string_view TruncateCodePoints(std::string_view text, std::size_t maxCodePoints);
std::size_t CodePointCount(std::string_view text);

}  // namespace quorvane::core
