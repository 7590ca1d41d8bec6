/*
 * Finds per-user folders and executable paths from the environment, the password database,
 * user-dirs.dirs and /proc. Environment values count only when absolute, and the data and
 * documents lookups fall back to places below the home folder. Nothing is cached here, and only
 * the runtime folder is checked to exist.
 */
#include "platform/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/file_system.h"

namespace quorvane::platform {
namespace {

std::optional<std::string> EnvFolder(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails the same test, so it counts as unset.
    if (value == nullptr || value[0] != '/') return std::nullopt;  // relative values are ignored, as XDG says
    return std::string(value);
}

}  // namespace

std::optional<std::string> HomeFolder() {
    if (auto home = EnvFolder("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        return std::string(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::string> UserDataRoot() {
    if (auto data = EnvFolder("XDG_DATA_HOME")) return data;
    auto home = HomeFolder();
    if (!home) return std::nullopt;
    return JoinPath(*home, ".local/share");
}

std::optional<std::string> DocumentsFolder() {
    auto home = HomeFolder();
    if (!home) return std::nullopt;
    std::string config = EnvFolder("XDG_CONFIG_HOME").value_or(JoinPath(*home, ".config"));
    std::ifstream dirs(JoinPath(config, "user-dirs.dirs"));
    std::string line;
    // A missing or unreadable file ends the loop at once and leads to the default below.
    while (std::getline(dirs, line)) {
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With a home of /home/u, "$HOME/Docs" loses its first five characters and becomes
        // /home/u/Docs. A value that is still not absolute is passed over, and the search goes on.
        if (value.starts_with("$HOME")) value = *home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return JoinPath(*home, "Documents");
}

std::optional<std::string> RuntimeFolder() {
    auto dir = EnvFolder("XDG_RUNTIME_DIR");
    if (dir && IsDirectory(*dir)) return dir;
    return std::nullopt;
}

namespace {

std::optional<std::string> ReadExecutableLink(const std::string& link) {
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    // readlink adds no terminating zero, so the string is built from the returned length.
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> ExecutablePath() { return ReadExecutableLink("/proc/self/exe"); }

std::optional<std::string> ExecutablePathOf(pid_t pid) {
    return ReadExecutableLink("/proc/" + std::to_string(pid) + "/exe");
}

}  // namespace quorvane::platform
