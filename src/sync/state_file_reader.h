#pragma once
// Reads one of the engine's state files (a .list file, pairs.list) whole, logging the failures as
// both list readers do.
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
// after the read.
StateFileRead ReadStateFile(const std::string& path, const IInterrupted* interrupter, std::string& buffer);

}  // namespace quorvane
