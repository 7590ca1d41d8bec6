#include "core/settings.h"

#include <SimpleIni.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/log.h"
#include "core/password_code_page.h"
#include "platform/own_files.h"

namespace quorvane::core {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct LevelName {
    const char* name;
    LogLevel level;
};
constexpr LevelName kLevelNames[] = {{"DEBUG", LogLevel::DEBUG},
                                     {"LOCK", LogLevel::LOCK},
                                     {"INFO", LogLevel::INFO},
                                     {"WARNING", LogLevel::WARNING},
                                     {"ERROR", LogLevel::ERROR}};

}  // namespace

namespace {

// The file is read as 8-bit text: a byte order mark is not recognised and stays part of the
// first line. Such a line can never be a section header, and any entry on it lies before the
// first section, which is never read, so the line is dropped as a whole.
bool LoadSettings(std::string_view bytes, CSimpleIniA& ini) {
    if (bytes.starts_with(kUtf8Bom)) {
        const auto end = bytes.find_first_of("\r\n");
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end);
    }
    return ini.LoadData(bytes.data(), bytes.size()) >= 0;
}

}  // namespace

int ParsePasswordCodePage(std::string_view bytes) {
    CSimpleIniA ini(/*isUtf8=*/false, /*multiKey=*/false, /*multiLine=*/false);
    if (!LoadSettings(bytes, ini)) return 0;
    const char* value = ini.GetValue("PASSWORD", "CODEPAGE", nullptr);
    if (value == nullptr) return 0;
    const std::string_view text(value);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    const int codePage = std::stoi(std::string(text));
    return IsKnownPasswordCodePage(codePage) ? codePage : -1;
}

namespace {
std::atomic<bool> g_windowsNameWarnings{true};
}  // namespace

bool ParseWindowsNameWarnings(std::string_view bytes) {
    CSimpleIniA ini(/*isUtf8=*/false, /*multiKey=*/false, /*multiLine=*/false);
    if (!LoadSettings(bytes, ini)) return true;
    const char* value = ini.GetValue("SYNC", "WARN_WINDOWS_NAMES", nullptr);
    return value == nullptr || std::string_view(value) != "FALSE";
}

void SetWindowsNameWarnings(bool on) { g_windowsNameWarnings = on; }

bool WindowsNameWarnings() { return g_windowsNameWarnings.load(); }

LogSettings ParseLogSettings(std::string_view bytes) {
    LogSettings settings;
    CSimpleIniA ini(/*isUtf8=*/false, /*multiKey=*/false, /*multiLine=*/false);
    if (!LoadSettings(bytes, ini)) return settings;

    if (const char* level = ini.GetValue("LOG", "LEVEL", nullptr)) {
        for (const auto& entry : kLevelNames) {
            if (std::string_view(level) == entry.name) settings.level = entry.level;
        }
    }
    const char* writeToFile = ini.GetValue("LOG", "WRITE_TO_FILE", nullptr);
    const char* fileName = ini.GetValue("LOG", "FILENAME", nullptr);
    if (writeToFile != nullptr && std::string_view(writeToFile) == "TRUE" && fileName != nullptr &&
        fileName[0] != '\0') {
        settings.writeToFile = true;
        settings.fileName = fileName;
    }
    return settings;
}

void ApplySettingsFile(const std::string& path) {
    // A settings file of another user (or a link) could send the log into any file of ours.
    auto bytes = platform::ReadOwnFile(path);
    if (!bytes) {
        if (errno != ENOENT)
            WriteLog(LogLevel::ERROR, "The settings file %s is ignored: it is a link, or not a file of yours", path);
        return;
    }
    SetLogSettings(ParseLogSettings(*bytes));
    SetWindowsNameWarnings(ParseWindowsNameWarnings(*bytes));
    const int codePage = ParsePasswordCodePage(*bytes);
    SetPasswordCodePage(std::max(codePage, 0));
    if (codePage < 0)
        WriteLog(LogLevel::ERROR, "The settings file %s names a code page for passwords that is not supported", path);
}

}  // namespace quorvane::core
