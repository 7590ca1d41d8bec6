/*
 * Converts text between UTF-8 and UTF-16LE bytes, counts and cuts it by code point, makes control
 * and layout characters visible, and wipes secrets. The conversions from UTF-8 and the counting
 * share one strict decoder, which steps a single byte past anything invalid, so their loops always
 * move forward. Each caller decides what a bad byte means: a refusal, U+FFFD or one counted item.
 * The escaping matches raw bytes instead, which lets invalid input pass through it unchanged.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quorvane::core {
namespace {

// Decodes one code point at `pos`; returns false for an invalid sequence (pos advances one byte).
bool DecodeOne(std::string_view s, std::size_t& pos, char32_t& cp) {
    // Callers must pass pos < s.size(); their loop conditions see to that.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    }
    int len = 0;
    // The smallest code point that needs this length, used below to refuse overlong forms.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (pos + static_cast<std::size_t>(len) > s.size()) {
        ++pos;
        return false;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so in E2 41 the 'A' is still decoded by the next
            // call.
            ++pos;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below the minimum of 0x80), values beyond
    // Unicode's range and surrogates, which UTF-8 may not carry.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return false;
    }
    pos += static_cast<std::size_t>(len);
    return true;
}

// Writes the low byte first whatever the byte order of the machine.
void AppendUnit(std::string& out, std::uint16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

// Expects a valid code point and does not check it. U+20AC takes the three-byte branch and becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < text.size()) {
        if (!DecodeOne(text, pos, cp)) return false;
    }
    return true;
}

std::size_t AppendUtf16LE(std::string& out, std::string_view utf8) {
    const std::size_t start = out.size();
    // Most names are ASCII: a unit per byte, without decoding.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.resize(start + utf8.size() * 2);
        char* unit = out.data() + start;
        for (char c : utf8) {
            unit[0] = c;
            unit[1] = '\0';
            unit += 2;
        }
        return utf8.size();
    }
    // An upper bound: a byte never yields more than one unit, since four-byte sequences give two
    // and an invalid byte gives one.
    out.reserve(start + utf8.size() * 2);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = 0;
        if (!DecodeOne(utf8, pos, cp)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
            // give D83D and whose low ten bits give DE00.
            cp -= 0x10000;
            AppendUnit(out, static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            AppendUnit(out, static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            AppendUnit(out, static_cast<std::uint16_t>(cp));
        }
    }
    return (out.size() - start) / 2;
}

std::string Utf8ToUtf16LE(std::string_view utf8) {
    std::string out;
    AppendUtf16LE(out, utf8);
    return out;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = 0;
        // Must stay the same substitution as in AppendUtf16LE, or the length would no longer match
        // the bytes written there.
        if (!DecodeOne(utf8, pos, cp)) cp = 0xFFFD;
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::optional<std::string> Utf16LEToUtf8(std::string_view utf16le) {
    if (utf16le.size() % 2 != 0) return std::nullopt;
    std::string out;
    // Only a first guess: U+20AC takes two bytes here and three in UTF-8, so the string may still
    // grow.
    out.reserve(utf16le.size());
    const std::size_t count = utf16le.size() / 2;
    auto unitAt = [&](std::size_t i) {
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over the
        // other half of the unit.
        return static_cast<std::uint16_t>(static_cast<unsigned char>(utf16le[2 * i]) |
                                          (static_cast<unsigned char>(utf16le[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t u = unitAt(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= count) return std::nullopt;
            const std::uint16_t low = unitAt(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // The reverse of the split in AppendUtf16LE: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = U+1F600.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string_view TruncateCodePoints(std::string_view text, std::size_t maxCodePoints) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size() && count < maxCodePoints) {
        char32_t cp = 0;
        // The result can be ignored because pos advances either way; an invalid byte counts as one
        // code point, as in CodePointCount.
        DecodeOne(text, pos, cp);
        ++count;
    }
    // The view points into the caller's text and must not outlive it.
    return text.substr(0, pos);
}

std::size_t CodePointCount(std::string_view text) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        DecodeOne(text, pos, cp);
        ++count;
    }
    return count;
}

namespace {

// The code point of a character that changes how the text around it reads without being seen:
// line and paragraph separators, and the bidirectional marks, embeddings, overrides and isolates
// (U+202E makes "gpj.exe" read as "exe.jpg"). 0 for any other UTF-8 sequence at `text[i]`.
unsigned InvisibleLayoutCharacter(std::string_view text, std::size_t i) {
    if (i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xD8 &&
        static_cast<unsigned char>(text[i + 1]) == 0x9C)
        return 0x061C;  // Arabic letter mark
    if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) return 0;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third < 0x80 || third > 0xBF) return 0;
    // The lead byte E2 stands for 0x2000, so E2 80 AE gives 0x202E. The masks drop the top bits of
    // the second byte, which is why the return below still compares that byte itself.
    const unsigned code = 0x2000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
    const bool marks = code == 0x200E || code == 0x200F;
    const bool separators = code == 0x2028 || code == 0x2029;
    const bool embeddings = code >= 0x202A && code <= 0x202E;
    const bool isolates = code >= 0x2066 && code <= 0x2069;
    return (second == 0x80 || second == 0x81) && (marks || separators || embeddings || isolates) ? code : 0;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    // C2, E2 and D8 are not controls but lead bytes that may begin one. Text with a degree sign
    // (C2 B0) therefore takes the slow loop and still comes out unchanged.
    const auto isControl = [](unsigned char c) {
        return c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2 || c == 0xD8;
    };
    if (std::none_of(text.begin(), text.end(), [&](char c) { return isControl(static_cast<unsigned char>(c)); }))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            ++i;
        } else if (const unsigned code = InvisibleLayoutCharacter(text, i); code != 0) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", code);
            out += escaped;
            // Skips the rest of the sequence, one byte of two or two of three; the loop's own ++i
            // accounts for the lead byte.
            i += code == 0x061C ? 1 : 2;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string EscapeControlCharactersKeepingLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find_first_of("\n\t", start);
        // Cutting at these two ASCII bytes cannot split a UTF-8 sequence. With no further
        // separator, npos as the length takes the whole rest.
        out += EscapeControlCharacters(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        out.push_back(text[end]);
        // May equal text.size() when the text ends in a separator; the next piece is then empty
        // and the loop returns.
        start = end + 1;
    }
}

void WipeSecret(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.size());
    // Must follow the overwriting: clear() sets the size to zero, and the call above would then
    // cover no bytes.
    secret.clear();
}

}  // namespace quorvane::core
