/*
 * Checks the lookup of message texts by key and language, both in the catalogue built into the
 * program and in small ones written in the tests. A catalogue is made from bytes, is told a
 * language and then returns a text or nullptr. The language's own section is asked first and
 * English second, and escapes in the text are converted on the way.
 */
#include "core/message_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace quorvane::core {
namespace {

TEST(MessageCatalogue, EmbeddedCatalogueHoldsEveryKeyInEnglish) {
    MessageCatalogue catalogue(EmbeddedCatalogueBytes());
    catalogue.SetLanguage("English");
    ASSERT_TRUE(catalogue.IsLoaded());
    std::istringstream lines{std::string(EmbeddedCatalogueBytes())};
    std::string line;
    std::set<std::string> keys;
    // Collects the keys with a simple scan of its own, independent of the catalogue's parser. It
    // ignores sections, so a key found under another language would need an English text too.
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (line.empty() || line[0] == '[' || line[0] == ';' || eq == std::string::npos) continue;
        keys.insert(line.substr(0, eq));
    }
    // The exact number guards against keys lost by accident; adding or removing a key in the
    // embedded catalogue means changing it here.
    EXPECT_EQ(keys.size(), 95u);
    for (const auto& key : keys) EXPECT_NE(catalogue.GetMessageText(key), nullptr) << key;
    EXPECT_STREQ(catalogue.GetMessageText("exitMessTitle"), "Exit Quorvane");
    // Placeholders come back unfilled; putting in the values is left to the caller.
    EXPECT_STREQ(catalogue.GetMessageText("CreateBakFile.err"), "Cannot create backup file (%s) of %s");
}

TEST(MessageCatalogue, OtherLanguagesFallBackToEnglish) {
    MessageCatalogue catalogue(EmbeddedCatalogueBytes());
    catalogue.SetLanguage("German");
    EXPECT_STREQ(catalogue.GetMessageText("exitMessTitle"), "Exit Quorvane");
    EXPECT_EQ(catalogue.GetMessageText("no.such.key"), nullptr);
}

TEST(MessageCatalogue, EscapesBecomeBlankAndControlCharacter) {
    MessageCatalogue catalogue(EmbeddedCatalogueBytes());
    catalogue.SetLanguage("English");
    const char* first = catalogue.GetMessageText("tray.icon.title");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "Quorvane v.%s \nActive: %d \nSuspended: %d");
    EXPECT_STREQ(catalogue.GetMessageText("TRAY.ICON.TITLE"), first) << "keys ignore case; a second lookup is unchanged";
}

struct LookupCase {
    // Becomes part of the test's name, so it must be unique in the list and consist of letters,
    // digits and underscores.
    const char* name;
    const char* language;
    const char* key;
    const char* expected;  // nullptr: none
};

class CatalogueLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CatalogueLookup, FindsTheRightText) {
    // A few entries here carry a rule. The block opened by <<<END is closed by "end" in lower
    // case, and its lines are joined by a plain line break with none after the last. In "tabs",
    // the double backslash before n is no escaped backslash: the first one stays and the second
    // forms a line break with the n. An empty German text counts as found and does not fall back
    // to English.
    const char* ini =
        "\xEF\xBB\xBF[English]\r\n"
        "greeting=Hello\r\n"
        "empty.de=English text\r\n"
        "only.en=Only English\r\n"
        "tabs=a\\tb\\rc\\\\n\r\n"
        "multi=<<<END\r\nline one\r\nline two\r\nend\r\n"
        "[german]\r\n"
        "greeting=Hallo\r\n"
        "empty.de=\r\n";
    MessageCatalogue catalogue(ini);
    catalogue.SetLanguage(GetParam().language);
    const char* text = catalogue.GetMessageText(GetParam().key);
    if (GetParam().expected == nullptr) {
        EXPECT_EQ(text, nullptr);
    } else {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueLookup,
    ::testing::Values(LookupCase{"OwnLanguage", "German", "greeting", "Hallo"},
                      LookupCase{"SectionIgnoresCase", "GERMAN", "greeting", "Hallo"},
                      LookupCase{"EmptyTextStaysEmpty", "German", "empty.de", ""},
                      LookupCase{"FallbackToEnglish", "German", "only.en", "Only English"},
                      LookupCase{"UnknownKey", "German", "missing", nullptr},
                      LookupCase{"EnglishHasNoFallback", "English", "missing", nullptr},
                      LookupCase{"LanguageNotSetUsesEnglish", "", "greeting", "Hello"},
                      LookupCase{"EscapesConverted", "English", "tabs", "a \tb \rc\\ \n"},
                      LookupCase{"MultiLineText", "English", "multi", "line one\nline two"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(MessageCatalogue, ByteOrderMarkLoadsLikeWithout) {
    MessageCatalogue with("\xEF\xBB\xBF[English]\nk=v\n");
    MessageCatalogue without("[English]\nk=v\n");
    with.SetLanguage("English");
    without.SetLanguage("English");
    EXPECT_STREQ(with.GetMessageText("k"), "v");
    EXPECT_STREQ(without.GetMessageText("k"), "v");
}

TEST(MessageCatalogue, EmptyBytesLoadAsEmptyCatalogue) {
    MessageCatalogue catalogue("");
    // No bytes at all still count as loaded, so IsLoaded does not tell whether there are any
    // texts.
    EXPECT_TRUE(catalogue.IsLoaded());
    EXPECT_EQ(catalogue.GetMessageText("exitMess"), nullptr);
}

// Each two-character escape turns into a blank and one control character, so the nine characters
// stay nine. An unknown escape such as \x and a lone backslash at the end are kept as they are.
TEST(MessageCatalogue, EscapeConversionKeepsTheLength) {
    std::string text = "a\\nb\\t\\x\\";
    const auto length = text.size();
    ConvertCatalogueEscapes(text);
    EXPECT_EQ(text, "a \nb \t\\x\\");
    EXPECT_EQ(text.size(), length);
}

}  // namespace
}  // namespace quorvane::core
