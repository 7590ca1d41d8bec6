#pragma once
// Start-up: log defaults, settings, language, catalogue, then the single-instance guard.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_guard.h"

namespace quorvane::core {

// Steps 1 to 4: log defaults, the settings file of the data folder, the catalogue's language.
void InitialiseCore();

inline constexpr std::chrono::milliseconds kGuardWait{3000};
inline constexpr const char* kGuardFileName = "quorvane.lock";

enum class GuardOutcome { Acquired, AlreadyRunning, Failed };

struct GuardResult {
    GuardOutcome outcome = GuardOutcome::Failed;
    std::unique_ptr<platform::InstanceGuard> guard;
    std::string problem;  // with Failed: why, worded for the user
};

// Steps 5 to 7: own the guard of this data folder, waiting up to `wait`. With `closeRunning`,
// a running instance is asked to end (as on Exit) and its guard is waited for, so two
// instances never run on one data folder. `askToClose`, when given, is tried first (it returns
// true when the running instance agreed to end); the termination signal is the fallback.
GuardResult AcquireSingleInstanceGuard(bool closeRunning, std::chrono::milliseconds wait = kGuardWait,
                                       std::chrono::milliseconds closeWait = std::chrono::seconds(60),
                                       const std::function<bool()>& askToClose = {});

// The text a second instance shows.
inline constexpr const char* kAlreadyRunningText = "Quorvane is already running";

}  // namespace quorvane::core
