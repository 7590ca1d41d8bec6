// A name as the cloud brings it into an exchange folder (arbitrary bytes, not always UTF-8):
// the name mappings between the two folders, backup names, display shortening and the
// UTF-8 / UTF-16LE conversions of the list files. Input: one byte for a length limit, then
// the name. Nothing may crash or read past the name, and each mapping keeps its promise.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/text.h"
#include "crypto/file_naming.h"
#include "fuzz_support.h"

using namespace quorvane;

namespace {

void Require(bool condition) {
    if (!condition) ::abort();
}

void CheckMappings(std::string_view name) {
    std::string working;
    const bool isExchangeName = GetWorkingFileName(working, name);
    Require(isExchangeName == name.ends_with(kEncryptedSuffix));
    if (isExchangeName) {
        Require(working.size() + kEncryptedSuffix.size() == name.size());
        std::string back;
        // A working name that holds the suffix has no exchange name of its own.
        if (GetEncryptedFileName(working, back)) Require(back == name);
    }
    std::string encrypted;
    if (GetEncryptedFileName(name, encrypted)) {
        Require(GetWorkingFileName(working, encrypted) && working == name);
    } else {
        Require(name.find(kEncryptedSuffix) != std::string_view::npos);
    }
}

void CheckBackupName(std::string_view name) {
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 15;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 7;
    constexpr std::string_view stamp = "-2026-12-15_09-05-07";
    const std::string backup = MakeBackupPath(name, when);
    // The stamp is inserted once, into the file's own name, and nothing else changes.
    Require(backup.size() == name.size() + stamp.size());
    const std::size_t lastSlash = name.rfind('/');
    bool found = false;
    for (std::size_t at = backup.find(stamp); at != std::string::npos && !found; at = backup.find(stamp, at + 1)) {
        found = (lastSlash == std::string_view::npos || at > lastSlash) &&
                backup.substr(0, at) + backup.substr(at + stamp.size()) == name;
    }
    Require(found);
    // Whether a file is ignored depends on its own name only.
    Require(IsIgnoredFileName(name) == IsIgnoredFileName("folder/" + std::string(name)));
}

void CheckShortened(std::string_view name, std::size_t maxLength) {
    const std::string shown = ShortenPath(name, maxLength);
    if (shown == name) return;
    // Counted as the display counts them: every byte that does not continue a sequence.
    std::size_t count = 0;
    for (char c : shown) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    Require(count <= maxLength);
    if (maxLength > 3) {
        Require(shown.starts_with("...") && name.ends_with(std::string_view(shown).substr(3)));
        Require(core::IsValidUtf8(name) ? core::IsValidUtf8(shown) : true);
    }
}

void CheckText(std::string_view name, std::size_t maxCodePoints) {
    const std::string utf16 = core::Utf8ToUtf16LE(name);
    Require(utf16.size() == 2 * core::Utf16Length(name));
    const auto utf8 = core::Utf16LEToUtf8(utf16);
    // Invalid bytes become U+FFFD, so the way back is always valid UTF-8, and exact for valid input.
    Require(utf8.has_value() && core::IsValidUtf8(*utf8));
    if (core::IsValidUtf8(name)) Require(*utf8 == name);

    // The name's own bytes read as UTF-16LE: what is accepted converts back to the same bytes.
    if (const auto read = core::Utf16LEToUtf8(name)) {
        Require(core::IsValidUtf8(*read));
        Require(core::Utf8ToUtf16LE(*read) == name);
    }

    const std::string_view cut = core::TruncateCodePoints(name, maxCodePoints);
    Require(name.starts_with(cut));
    Require(core::CodePointCount(cut) <= maxCodePoints);
    if (core::IsValidUtf8(name)) Require(core::IsValidUtf8(cut));
    if (cut.size() < name.size()) Require(core::CodePointCount(cut) == maxCodePoints);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = data[0];
    const std::string_view name(reinterpret_cast<const char*>(data) + 1, size - 1);

    CheckMappings(name);
    CheckBackupName(name);
    CheckShortened(name, limit);
    CheckText(name, limit);
    return 0;
}
