#include "platform/fault_injection.h"

#include <atomic>

namespace quorvane::platform::faults {
namespace {
std::atomic<std::int64_t> g_writesLeft{-1};
std::atomic<bool> g_enabled{false};
std::atomic<std::int64_t> g_failed{0};
}  // namespace

void FailWritesAfter(std::int64_t count) {
    g_failed = 0;
    g_writesLeft = count;
    g_enabled = count >= 0;
}

void Reset() {
    g_enabled = false;
    g_writesLeft = -1;
}

bool ShouldFailWrite() {
    if (!g_enabled.load(std::memory_order_relaxed)) return false;
    if (g_writesLeft.fetch_sub(1) > 0) return false;
    g_failed.fetch_add(1);
    return true;
}

std::int64_t FailedWrites() { return g_failed.load(); }

}  // namespace quorvane::platform::faults
