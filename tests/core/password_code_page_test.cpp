// Typed passwords become the bytes that a Windows computer of the same share makes of the same
// text: one 8-bit code page, chosen by the language or by the settings file.
#include "core/password_code_page.h"

#include <gtest/gtest.h>

#include "core/settings.h"

namespace quorvane::core {
namespace {

// The typed text is a std::string because two cases consist of zero bytes, which a C string would
// lose.
struct Conversion {
    const char* name;
    std::string typed;
    int codePage;
    std::optional<std::string> bytes;  // nullopt: refused
};

TEST(PasswordCodePage, TypedTextBecomesTheCodePagesBytes) {
    // The euro sign lies far above 255 in Unicode yet becomes the single byte 80 in 1252, so
    // characters go through a mapping and are not just cut to 8 bits. The same byte EB stands for
    // a different letter in 1251 and 1253. An unknown code page is refused even for plain ASCII.
    const Conversion cases[] = {
        {"AsciiIsTheSameEverywhere1252", "pass word 123!", 1252, "pass word 123!"},
        {"AsciiIsTheSameEverywhere1251", "pass word 123!", 1251, "pass word 123!"},
        {"AsciiIsTheSameEverywhere932", "pass word 123!", 932, "pass word 123!"},
        {"UmlautIn1252", "Passwört", 1252, "Passw\xF6rt"},
        {"EAcuteIn1252", "é", 1252, "\xE9"},
        {"EuroIn1252", "€", 1252, "\x80"},
        {"CyrillicIn1251", "Пароль", 1251, "\xCF\xE0\xF0\xEE\xEB\xFC"},
        {"GreekIn1253", "λ", 1253, "\xEB"},
        {"CyrillicRefusedIn1252", "Пароль", 1252, std::nullopt},
        {"EmojiRefused", "pw\xF0\x9F\x94\x91", 1252, std::nullopt},
        {"InvalidUtf8Refused", "Passw\xF6rt", 1252, std::nullopt},
        {"NinetyNineBytesAfterConversion", std::string(99 * 2, '\0'), 1252, std::string(99, '\xE9')},
        {"HundredBytesAfterConversion", std::string(100 * 2, '\0'), 1252, std::nullopt},
        {"UnknownCodePage", "pw", 437, std::nullopt},
    };
    // Taken by value, since the long cases are rewritten below. A typed text of zero bytes only
    // gives a length: 198 of them become 99 letters, which are 198 bytes in UTF-8 but 99 after
    // conversion. The limit applies to the converted length, so 99 passes and 100 is refused.
    for (auto c : cases) {
        // The long cases are made of "é": 2 bytes in UTF-8, 1 in code page 1252.
        if (!c.typed.empty() && c.typed[0] == '\0') {
            std::string text;
            for (std::size_t i = 0; i < c.typed.size() / 2; ++i) text += "é";
            c.typed = text;
        }
        std::string problem;
        const auto bytes = EncodePassword(c.typed, c.codePage, problem);
        EXPECT_EQ(bytes, c.bytes) << c.name;
        // A reason must be given exactly when the password is refused, so callers can rely on
        // either of the two results.
        EXPECT_EQ(problem.empty(), c.bytes.has_value()) << c.name << ": " << problem;
    }
}

TEST(PasswordCodePage, TheRefusalNamesThePlaceNotTheCharacter) {
    std::string problem;
    EXPECT_FALSE(EncodePassword("abПd", 1252, problem));
    // The place is counted in characters from 1, not in bytes. Leaving the character itself out
    // keeps a piece of the password from showing up wherever the message goes.
    EXPECT_NE(problem.find("character 3"), std::string::npos) << problem;
    EXPECT_NE(problem.find("1252"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("П"), std::string::npos) << problem;
}

TEST(PasswordCodePage, DefaultFollowsTheLanguageAsWindowsPicksIt) {
    const std::pair<const char*, int> cases[] = {
        {"English", 1252},   {"German", 1252},     {"Polish", 1250},  {"Czech", 1250},   {"Russian", 1251},
        {"Ukrainian", 1251}, {"Greek", 1253},      {"Turkish", 1254}, {"Hebrew", 1255},  {"Arabic", 1256},
        {"Latvian", 1257},   {"Vietnamese", 1258}, {"Thai", 874},     {"Japanese", 932}, {"Klingon", 1252},
    };
    // The last entry of the table is a language without a mapping; it gets 1252 instead of an
    // error.
    for (const auto& [language, codePage] : cases) EXPECT_EQ(DefaultPasswordCodePage(language), codePage) << language;
}

TEST(PasswordCodePage, TheSettingChoosesAKnownCodePage) {
    EXPECT_EQ(ParsePasswordCodePage("[PASSWORD]\nCODEPAGE=1251\n"), 1251);
    EXPECT_EQ(ParsePasswordCodePage("[password]\ncodepage=874\n"), 874);
    // Two results are not code pages: 0 means that the file sets none, and -1 that it sets one
    // that cannot be used, be it a number outside the known ones or text such as cp1252.
    EXPECT_EQ(ParsePasswordCodePage("[LOG]\nLEVEL=DEBUG\n"), 0);
    EXPECT_EQ(ParsePasswordCodePage("[PASSWORD]\nCODEPAGE=65001\n"), -1);
    EXPECT_EQ(ParsePasswordCodePage("[PASSWORD]\nCODEPAGE=cp1252\n"), -1);
    SetPasswordCodePage(1251);
    EXPECT_EQ(PasswordCodePage(), 1251);
    // The chosen code page is shared by the whole process, so it goes back to 0, the value for
    // "none set", before other tests run.
    SetPasswordCodePage(0);
}

}  // namespace
}  // namespace quorvane::core
