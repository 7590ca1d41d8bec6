#pragma once
// A share's password is a string of bytes in one Windows 8-bit code page: that is what every
// computer of the share turns into the key, whatever system it runs. Text typed here is UTF-8
// and is converted to that code page before it becomes a password; a character the code page
// cannot hold is refused, never dropped or replaced, since a changed password opens nothing.
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::core {

// The code page a Windows computer set to `languageName` (an English language name, as
// platform::UserLanguageName gives it) uses for 8-bit text: 1252 unless the language needs another.
int DefaultPasswordCodePage(std::string_view languageName);
// True for the code pages passwords may be written in.
bool IsKnownPasswordCodePage(int codePage);
// The process-wide code page: the setting [PASSWORD] CODEPAGE when it names a known one, else the
// default of the user's language. 0 returns to the default.
void SetPasswordCodePage(int codePage);
int PasswordCodePage();

// The password bytes of `typed` (UTF-8) in `codePage`; nullopt with `problem` set (worded for the
// user) when the text is not valid UTF-8, holds a character the code page cannot hold, or is longer
// than 99 bytes once converted. ASCII text gives the same bytes in every code page.
std::optional<std::string> EncodePassword(std::string_view typed, int codePage, std::string& problem);
// The same in the process-wide code page.
std::optional<std::string> EncodePassword(std::string_view typed, std::string& problem);

inline constexpr std::size_t kMaxPasswordBytes = 99;

}  // namespace quorvane::core
