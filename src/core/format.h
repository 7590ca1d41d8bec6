#pragma once
// printf-style formatting of texts whose format may come from outside (the catalogue):
// a format that does not fit its arguments yields the format itself, never a crash.
#include <fmt/printf.h>

#include <exception>
#include <string>
#include <string_view>

namespace quorvane::core {

template <typename... Args>
std::string FormatText(std::string_view format, const Args&... args) {
    try {
        return fmt::sprintf(format, args...);
    } catch (const std::exception&) {
        return std::string(format);
    }
}

}  // namespace quorvane::core
