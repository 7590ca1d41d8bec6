#include "core/startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/message_catalogue.h"
#include "core/password_code_page.h"
#include "core/settings.h"
#include "platform/file_system.h"
#include "platform/language.h"

namespace quorvane::core {
namespace {

// Why a lock file that is there is not one the guard may use; nullopt for a usable one.
std::optional<std::string> LockFileProblem(const std::string& lockPath) {
    struct stat st {};
    if (::lstat(lockPath.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return "the lock file " + lockPath + " is a link; remove it";
    if (!S_ISREG(st.st_mode)) return "the lock file " + lockPath + " is not a file; remove it";
    if (st.st_uid != ::geteuid()) return "the lock file " + lockPath + " belongs to another user; remove it";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "other users can write to the lock file " + lockPath + "; remove it";
    return std::nullopt;
}

}  // namespace

void InitialiseCore() {
    ResetLogSettings();
    SetPasswordCodePage(0);
    SetWindowsNameWarnings(true);
    if (auto folder = GetAppDataFolder()) ApplySettingsFile(platform::JoinPath(*folder, kSettingsFileName));
    const std::string language = platform::UserLanguageName();
    GetMessageCatalogue().SetLanguage(language);
}

GuardResult AcquireSingleInstanceGuard(bool closeRunning, std::chrono::milliseconds wait,
                                       std::chrono::milliseconds closeWait, const std::function<bool()>& askToClose) {
    GuardResult result;
    auto folder = GetAppDataFolder();
    if (!folder) {
        WriteLog(LogLevel::ERROR, "Cannot get app data folder for the single-instance guard");
        result.problem = AppDataFolderProblem();
        return result;
    }
    const std::string lockPath = platform::JoinPath(*folder, kGuardFileName);
    // Asked to close a running instance, there is no point in waiting for it to end by itself.
    result.guard = platform::InstanceGuard::Acquire(lockPath, closeRunning ? std::chrono::milliseconds(0) : wait);
    if (!result.guard && closeRunning) {
        // Ask the owner to end as it does on Exit, then wait for it to let go of the guard.
        if (askToClose && askToClose()) {
            WriteLog(LogLevel::INFO, "The running instance was asked to close");
        } else if (auto pid = platform::InstanceGuard::ReadOwnerPid(lockPath); pid && platform::IsSameProgram(*pid)) {
            WriteLog(LogLevel::INFO, "Asking the running instance (%d) to close", static_cast<int>(*pid));
            ::kill(*pid, SIGTERM);
        }
        result.guard = platform::InstanceGuard::Acquire(lockPath, closeWait);
    }
    if (result.guard) {
        result.outcome = GuardOutcome::Acquired;
    } else if (auto problem = LockFileProblem(lockPath)) {
        WriteLog(LogLevel::ERROR, "The single-instance guard is refused: %s", *problem);
        result.problem = *problem;
    } else if (platform::PathExists(lockPath)) {
        WriteLog(LogLevel::INFO, "Attempt to run second copy of the application");
        result.outcome = GuardOutcome::AlreadyRunning;
    } else {
        result.problem = "the lock file " + lockPath + " cannot be created";
    }
    return result;
}

}  // namespace quorvane::core
