#include "core/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "platform/app_paths.h"
#include "platform/file_system.h"

namespace quorvane::core {
namespace {

constexpr const char* kChoiceFileName = "autostart.decided";

// The value of `key` in the entry's lines, without surrounding blanks; empty when absent.
std::string EntryValue(const std::string& content, std::string_view key) {
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(key)) continue;
        std::string_view rest = std::string_view(line).substr(key.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '=') continue;
        rest.remove_prefix(1);
        while (!rest.empty() && (rest.front() == ' ' || rest.back() == ' ' || rest.back() == '\r')) {
            if (rest.front() == ' ')
                rest.remove_prefix(1);
            else
                rest.remove_suffix(1);
        }
        return std::string(rest);
    }
    return {};
}

}  // namespace

std::string QuoteDesktopExecArgument(const std::string& argument) {
    // Inside double quotes '"', '`', '$' and '\' take a backslash; the string rules of the file
    // then double every backslash, and '%' starts a field code unless doubled.
    std::string quoted = "\"";
    for (char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string AutostartEntryContent(const std::string& executable) {
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quorvane\n"
        "Comment=Keeps working folders encrypted in a cloud folder\n"
        "Exec=" +
        QuoteDesktopExecArgument(executable) +
        "\n"
        "Icon=quorvane\n"
        "Terminal=false\n"
        "NoDisplay=true\n";
    // GNOME waits the given seconds; Plasma starts phase 2 once its panel is up.
    content += "X-GNOME-Autostart-Delay=" + std::to_string(kAutostartDelaySeconds) + "\n";
    content += "X-KDE-autostart-phase=2\n";
    return content;
}

Autostart::Autostart(std::string entryPath, std::string choiceFile)
    : m_entryPath(std::move(entryPath)), m_choiceFile(std::move(choiceFile)) {}

std::optional<Autostart> Autostart::ForUser() {
    std::string config;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/') {
        config = value;
    } else {
        const auto home = platform::HomeFolder();
        if (!home) return std::nullopt;
        config = platform::JoinPath(*home, ".config");
    }
    const auto data = GetAppDataFolder();
    if (!data) return std::nullopt;
    return Autostart(platform::JoinPath(platform::JoinPath(config, "autostart"), kAutostartEntryName),
                     platform::JoinPath(*data, kChoiceFileName));
}

bool Autostart::IsEnabled() const {
    const auto content = platform::ReadWholeFile(m_entryPath);
    if (!content) return false;
    // The desktops' own startup settings switch an entry off with these keys.
    return EntryValue(*content, "Hidden") != "true" && EntryValue(*content, "X-GNOME-Autostart-enabled") != "false";
}

bool Autostart::Write(bool on, const std::string& executable) const {
    if (!on) {
        if (::unlink(m_entryPath.c_str()) == 0 || errno == ENOENT) return true;
        WriteLog(LogLevel::ERROR, "Autostart::Set cannot remove %s", m_entryPath);
        return false;
    }
    // A line break would end the Exec line early: such a path cannot be started from an entry.
    if (executable.empty() || executable.find_first_of("\r\n") != std::string::npos ||
        !platform::CreateFolders(platform::ParentPath(m_entryPath), 0700) ||
        !platform::WriteFileAtomically(m_entryPath, AutostartEntryContent(executable), 0644)) {
        WriteLog(LogLevel::ERROR, "Autostart::Set cannot write %s", m_entryPath);
        return false;
    }
    return true;
}

void Autostart::RememberDecided() const {
    if (!platform::PathExists(m_choiceFile) && !platform::WriteFileAtomically(m_choiceFile, "", 0600))
        WriteLog(LogLevel::WARNING, "Autostart cannot remember the choice in %s", m_choiceFile);
}

bool Autostart::Set(bool on, const std::string& executable) {
    if (!Write(on, executable)) return false;
    RememberDecided();
    return true;
}

bool Autostart::EnableByDefault(const std::string& executable) {
    if (platform::PathExists(m_choiceFile)) return false;
    // Once only: an entry the user later removes with the desktop's own tools stays removed.
    const bool written = !IsEnabled() && Write(true, executable);
    RememberDecided();
    return written;
}

}  // namespace quorvane::core
