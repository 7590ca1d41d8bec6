#include "core/startup.h"

#include <signal.h>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/settings.h"
#include "platform/file_system.h"
#include "platform/language.h"

namespace quorvane::core {

void InitialiseCore() {
    ResetLogSettings();
    if (auto folder = GetAppDataFolder()) ApplySettingsFile(platform::JoinPath(*folder, kSettingsFileName));
    const std::string language = platform::UserLanguageName();
    GetMessageCatalogue().SetLanguage(language);
}

GuardResult AcquireSingleInstanceGuard(bool closeRunning, std::chrono::milliseconds wait,
                                       std::chrono::milliseconds closeWait) {
    GuardResult result;
    auto folder = GetAppDataFolder();
    if (!folder) {
        WriteLog(LogLevel::ERROR, "Cannot get app data folder for the single-instance guard");
        return result;
    }
    const std::string lockPath = platform::JoinPath(*folder, kGuardFileName);
    result.guard = platform::InstanceGuard::Acquire(lockPath, wait);
    if (!result.guard && closeRunning) {
        // Ask the owner to end as it does on Exit, then wait for it to let go of the guard.
        if (auto pid = platform::InstanceGuard::ReadOwnerPid(lockPath); pid && platform::IsSameProgram(*pid)) {
            WriteLog(LogLevel::INFO, "Asking the running instance (%d) to close", static_cast<int>(*pid));
            ::kill(*pid, SIGTERM);
        }
        result.guard = platform::InstanceGuard::Acquire(lockPath, closeWait);
    }
    if (result.guard) {
        result.outcome = GuardOutcome::Acquired;
    } else if (platform::PathExists(lockPath)) {
        WriteLog(LogLevel::INFO, "Attempt to run second copy of the application");
        result.outcome = GuardOutcome::AlreadyRunning;
    }
    return result;
}

}  // namespace quorvane::core
