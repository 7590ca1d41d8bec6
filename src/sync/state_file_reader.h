#pragma once
// Reads one of the engine's state files (a .list file, pairs.list) whole, logging the failures as
// both list readers do.
#include <optional>
#include <string>

#include "core/interrupted.h"

namespace quorvane {

enum class StateFileRead {
    Ok,
    CannotOpen,  // missing: nothing logged (the normal state before the first save)
    Failed,      // interrupted, too large, unreadable, a link or a file of another user: logged except for an
                 // interruption
};

// Fills `buffer` with the whole file at `path` (less than 4 GiB); `interrupter` is asked before and
// after the read. On Failed, `reason` (when given) says why in a few words ("Permission denied",
// "not a file", "interrupted").
StateFileRead ReadStateFile(const std::string& path, const IInterrupted* interrupter, std::string& buffer,
                            std::string* reason = nullptr);

// Moves the state file (or whatever stands at `path`) aside to "<path>.<label>-YYYYMMDD-HHMMSS" (local
// time; "-2", "-3"... added when that name is taken), never replacing anything. The new path, or
// nullopt (logged) when it cannot be moved.
std::optional<std::string> KeepStateFileAside(const std::string& path, const std::string& label);

}  // namespace quorvane
