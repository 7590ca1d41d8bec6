#pragma once
#include <string>

namespace quorvane::platform {

// The English name of the user's language ("English", "German", ...), from LC_ALL,
// LC_MESSAGES or LANG; "English" when none is set or the language is not known.
std::string UserLanguageName();
// The same for a given locale text such as "de_DE.UTF-8".
std::string LanguageNameOfLocale(const std::string& locale);

}  // namespace quorvane::platform
