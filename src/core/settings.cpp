#include "core/settings.h"

#include <SimpleIni.h>

#include <cerrno>

#include "core/log.h"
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

LogSettings ParseLogSettings(std::string_view bytes) {
    LogSettings settings;
    // The file is read as 8-bit text: a byte order mark is not recognised and stays part of
    // the first line. Such a line can never be a section header, and any entry on it lies
    // before the first section, which is never read, so the line is dropped as a whole.
    if (bytes.starts_with(kUtf8Bom)) {
        const auto end = bytes.find_first_of("\r\n");
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end);
    }
    CSimpleIniA ini(/*isUtf8=*/false, /*multiKey=*/false, /*multiLine=*/false);
    if (ini.LoadData(bytes.data(), bytes.size()) < 0) return settings;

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
}

}  // namespace quorvane::core
