#pragma once
// A seam for tests: makes the N-th write through WriteAll fail as a full disk would, and the
// opening of a state file fail with a given error (unreadable, an I/O error, no descriptor left),
// which a test running as root could not bring about otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform::faults {

// After `count` more successful writes, every write fails with ENOSPC until Reset.
// A negative count disables the fault (the default).
void FailWritesAfter(std::int64_t count);
// Ends both faults.
void Reset();
// Consumes one write; true when this write must fail.
bool ShouldFailWrite();
// Writes made to fail since the last FailWritesAfter, so a test can wait for the fault to be met.
std::int64_t FailedWrites();

// The program ends itself as a kill would (SIGKILL) on reaching the point named by the
// environment variable QUORVANE_KILL_AT, so that a test can end a run at one precise moment of its
// work. Without the variable (or with another name) nothing happens.
void KillPoint(std::string_view point);

// Every opening of the state file at `path` fails with `error` until Reset (one path at a time).
void FailOpensOf(const std::string& path, int error);
// The error an opening of `path` must fail with, if any.
std::optional<int> OpenFailureFor(const std::string& path);

}  // namespace quorvane::platform::faults
