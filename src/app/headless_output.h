#pragma once
// What the headless program says on standard error: one line per thing it did and per problem,
// each with the local time, plain enough to grep.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_progress.h"

namespace quorvane::app {

// How much the headless program says: problems only (--quiet), what it did as well (the
// default), or also the scans it makes (--verbose).
enum class HeadlessLevel { Errors, Actions, Verbose };

// "2026-12-16 10:31:02 TEXT" in local time.
std::string StampedLine(std::time_t when, std::string_view text);

// What the event says, e.g. `encrypted Reports/q1.xlsx (share "Docs")`, names escaped; nullopt
// when `level` leaves it out.
std::optional<std::string> ActivityText(const SyncActivityEvent& event, HeadlessLevel level);

}  // namespace quorvane::app
