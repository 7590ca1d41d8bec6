#pragma once
// A seam for tests: makes the N-th write through WriteAll fail as a full disk would.
#include <cstdint>

namespace quorvane::platform::faults {

// After `count` more successful writes, every write fails with ENOSPC until Reset.
// A negative count disables the fault (the default).
void FailWritesAfter(std::int64_t count);
void Reset();
// Consumes one write; true when this write must fail.
bool ShouldFailWrite();
// Writes made to fail since the last FailWritesAfter, so a test can wait for the fault to be met.
std::int64_t FailedWrites();

}  // namespace quorvane::platform::faults
