// qrv-settings.ini as arbitrary bytes: the reader must not crash, read past the buffer or leak,
// must give a known level and a file name whenever it asks for a log file, and must read the
// same from the file as from the buffer. What it made of the input, written back as a [LOG]
// section, must read back the same.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/settings.h"
#include "fuzz_support.h"
#include "platform/file_system.h"

using namespace quorvane;

namespace {

const std::string& SettingsPath() {
    static const fuzz::ScratchFolder folder("settings");
    static const std::string path = folder / core::kSettingsFileName;
    return path;
}

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::LOCK:
            return "LOCK";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
    }
    return nullptr;
}

bool Same(const LogSettings& a, const LogSettings& b) {
    return a.level == b.level && a.writeToFile == b.writeToFile && a.fileName == b.fileName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = SettingsPath();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The parser on the fuzzer's own buffer, which ends exactly at `size`.
    const LogSettings settings = core::ParseLogSettings(bytes);
    const char* level = LevelName(settings.level);
    if (level == nullptr) ::abort();
    // A log file is asked for exactly when it is named.
    if (settings.writeToFile == settings.fileName.empty()) ::abort();

    // A value is one line: written back in a section of its own, it reads back the same.
    std::string written = std::string("[LOG]\nLEVEL=") + level + "\n";
    if (settings.writeToFile) written += "WRITE_TO_FILE=TRUE\nFILENAME=" + settings.fileName + "\n";
    if (!Same(core::ParseLogSettings(written), settings)) ::abort();

    // The whole apply from a file; the log then writes nothing anywhere, whatever was asked.
    fuzz::WriteInput(path, bytes);
    core::ApplySettingsFile(path);
    if (!Same(core::GetLogSettings(), settings)) ::abort();
    core::SetLogSettings(fuzz::QuietLogSettings());
    return 0;
}
