/*
 * Converts a typed UTF-8 password into the bytes of one Windows code page with iconv, or explains
 * why it cannot. The code page comes from the caller or from the process-wide value, which falls
 * back to the user's language while it is 0. The text is checked before conversion and the length
 * after it, because the limit counts converted bytes.
 */
#include "core/password_code_page.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "platform/language.h"

namespace quorvane::core {
namespace {

struct LanguageCodePage {
    std::string_view language;
    int codePage;
};

// The languages whose Windows 8-bit code page is not 1252 (Western).
constexpr LanguageCodePage kCodePages[] = {
    {"Czech", 1250},     {"Croatian", 1250},  {"Hungarian", 1250},  {"Polish", 1250},     {"Romanian", 1250},
    {"Slovak", 1250},    {"Slovenian", 1250}, {"Bulgarian", 1251},  {"Russian", 1251},    {"Serbian", 1251},
    {"Ukrainian", 1251}, {"Greek", 1253},     {"Turkish", 1254},    {"Hebrew", 1255},     {"Arabic", 1256},
    {"Estonian", 1257},  {"Latvian", 1257},   {"Lithuanian", 1257}, {"Vietnamese", 1258}, {"Thai", 874},
    {"Japanese", 932},   {"Chinese", 936},    {"Korean", 949},
};

// Holds each page DefaultPasswordCodePage can return, since EncodePassword refuses any other. 950
// belongs to no language above and must be chosen explicitly. A page with more than two bytes per
// character would break the buffer size in EncodePassword.
constexpr int kKnownCodePages[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

// 0 means that no code page is set.
std::atomic<int> g_codePage{0};

}  // namespace

// The name must match exactly, case included; any other name gets 1252.
int DefaultPasswordCodePage(std::string_view languageName) {
    for (const auto& entry : kCodePages) {
        if (entry.language == languageName) return entry.codePage;
    }
    return 1252;
}

bool IsKnownPasswordCodePage(int codePage) {
    return std::find(std::begin(kKnownCodePages), std::end(kKnownCodePages), codePage) != std::end(kKnownCodePages);
}

void SetPasswordCodePage(int codePage) { g_codePage = IsKnownPasswordCodePage(codePage) ? codePage : 0; }

int PasswordCodePage() {
    // Loaded once, so the test and the result use the same value even if another thread sets it
    // meanwhile.
    const int set = g_codePage.load();
    return set != 0 ? set : DefaultPasswordCodePage(platform::UserLanguageName());
}

std::optional<std::string> EncodePassword(std::string_view typed, int codePage, std::string& problem) {
    // Checked first, so that a later EILSEQ points to a character the code page lacks and not to
    // malformed input.
    if (!IsValidUtf8(typed)) {
        problem = "the password is not valid UTF-8 text";
        return std::nullopt;
    }
    if (!IsKnownPasswordCodePage(codePage)) {
        problem = "the password code page " + std::to_string(codePage) + " is not supported";
        return std::nullopt;
    }
    // No //TRANSLIT or //IGNORE suffix, which would let iconv replace or drop characters instead
    // of failing.
    const std::string name = "CP" + std::to_string(codePage);
    iconv_t converter = ::iconv_open(name.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        problem = "the password cannot be converted to code page " + std::to_string(codePage);
        return std::nullopt;
    }
    // Every code page here takes at most two bytes per character, and UTF-8 at least one.
    std::vector<char> in(typed.begin(), typed.end());
    // Three bytes of input get 3 * 2 + 4 = 10 bytes of room, so the output cannot run out of
    // space.
    std::vector<char> out(typed.size() * 2 + 4);
    char* inPos = in.data();
    std::size_t inLeft = in.size();
    char* outPos = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = ::iconv(converter, &inPos, &inLeft, &outPos, &outLeft);
    // Saved at once, because iconv_close may change errno.
    const int error = errno;
    // Ends any shift state (none of these code pages has one, but the call is cheap).
    if (converted != static_cast<std::size_t>(-1)) ::iconv(converter, nullptr, nullptr, &outPos, &outLeft);
    ::iconv_close(converter);
    // Success and failure share one exit from here, so both buffers are wiped either way; the
    // result is copied out before that.
    std::optional<std::string> bytes;
    if (converted == static_cast<std::size_t>(-1)) {
        if (error == EILSEQ) {
            // Which character, by its place: the character itself is part of a secret.
            const std::size_t at = static_cast<std::size_t>(inPos - in.data());
            // iconv leaves inPos at the character it refused. For "é漢" in 1252 that is byte 2, but
            // one code point precedes it, so the message says character 2.
            problem = "character " + std::to_string(CodePointCount(typed.substr(0, at)) + 1) +
                      " of the password cannot be written in code page " + std::to_string(codePage) +
                      ", which other computers of the share use for passwords; choose another password, or set "
                      "[PASSWORD] CODEPAGE in qrv-settings.ini";
        } else {
            problem = "the password cannot be converted to code page " + std::to_string(codePage);
        }
    } else if (static_cast<std::size_t>(outPos - out.data()) > kMaxPasswordBytes) {
        // 99 ASCII characters still fit, while 50 two-byte characters in 932 make 100 bytes and
        // are refused.
        problem = "the password is longer than 99 bytes in code page " + std::to_string(codePage);
    } else {
        bytes.emplace(out.data(), static_cast<std::size_t>(outPos - out.data()));
    }
    ::explicit_bzero(in.data(), in.size());
    ::explicit_bzero(out.data(), out.size());
    return bytes;
}

std::optional<std::string> EncodePassword(std::string_view typed, std::string& problem) {
    return EncodePassword(typed, PasswordCodePage(), problem);
}

}  // namespace quorvane::core
