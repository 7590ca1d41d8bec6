/*
 * Turns the locale set in the environment into an English language name. UserLanguageName picks
 * the variable and LanguageNameOfLocale looks its language code up in a fixed table, with English
 * as the fallback in both.
 */
#include "platform/language.h"

#include <cstdlib>
#include <string_view>

namespace quorvane::platform {
namespace {

struct LanguageName {
    std::string_view code;
    std::string_view name;
};

constexpr LanguageName kLanguages[] = {
    {"ar", "Arabic"},    {"bg", "Bulgarian"},  {"ca", "Catalan"},   {"cs", "Czech"},      {"da", "Danish"},
    {"de", "German"},    {"el", "Greek"},      {"en", "English"},   {"es", "Spanish"},    {"et", "Estonian"},
    {"fi", "Finnish"},   {"fr", "French"},     {"he", "Hebrew"},    {"hr", "Croatian"},   {"hu", "Hungarian"},
    {"is", "Icelandic"}, {"it", "Italian"},    {"ja", "Japanese"},  {"ko", "Korean"},     {"lt", "Lithuanian"},
    {"lv", "Latvian"},   {"nb", "Norwegian"},  {"nl", "Dutch"},     {"nn", "Norwegian"},  {"no", "Norwegian"},
    {"pl", "Polish"},    {"pt", "Portuguese"}, {"ro", "Romanian"},  {"ru", "Russian"},    {"sk", "Slovak"},
    {"sl", "Slovenian"}, {"sr", "Serbian"},    {"sv", "Swedish"},   {"th", "Thai"},       {"tr", "Turkish"},
    {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"},
};

}  // namespace

std::string LanguageNameOfLocale(const std::string& locale) {
    std::string_view code(locale);
    // Cuts off territory, encoding and modifier: "de_DE.UTF-8" gives "de" and "sr@latin" gives
    // "sr". Without a separator the whole text stays.
    code = code.substr(0, code.find_first_of("_.@"));
    for (const auto& entry : kLanguages) {
        // The match is exact and case-sensitive, so "C" and "DE" both end up as English.
        if (entry.code == code) return std::string(entry.name);
    }
    return "English";
}

std::string UserLanguageName() {
    // The first non-empty variable decides, even when its language is unknown: LC_ALL=C with
    // LANG=de_DE gives English.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && value[0] != '\0') return LanguageNameOfLocale(value);
    }
    return "English";
}

}  // namespace quorvane::platform
