/*
 * Keeps process-wide fault state that tests set and the I/O code asks about: a countdown of
 * writes, one path whose opening fails, and a kill point named by the environment. The countdown
 * uses atomics alone, while the path and its error change together under a mutex. Both fault
 * queries look at an atomic flag first, so an unset fault costs no lock.
 */
#include "platform/fault_injection.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quorvane::platform::faults {
namespace {
std::atomic<std::int64_t> g_writesLeft{-1};
std::atomic<bool> g_enabled{false};
std::atomic<std::int64_t> g_failed{0};
std::atomic<bool> g_openFaultSet{false};
std::mutex g_openFaultMutex;
std::string g_openFaultPath;
int g_openFaultError = 0;
}  // namespace

void FailWritesAfter(std::int64_t count) {
    g_failed = 0;
    g_writesLeft = count;
    g_enabled = count >= 0;
}

void Reset() {
    g_enabled = false;
    g_writesLeft = -1;
    std::lock_guard lock(g_openFaultMutex);
    g_openFaultSet = false;
    g_openFaultPath.clear();
}

bool ShouldFailWrite() {
    if (!g_enabled.load(std::memory_order_relaxed)) return false;
    // With a count of 2, fetch_sub returns 2 and 1 for the two writes that pass, then 0, -1 and so
    // on for those that fail.
    if (g_writesLeft.fetch_sub(1) > 0) return false;
    g_failed.fetch_add(1);
    return true;
}

std::int64_t FailedWrites() { return g_failed.load(); }

void KillPoint(std::string_view point) {
    static const std::string named = [] {
        const char* value = std::getenv("QUORVANE_KILL_AT");
        return std::string(value != nullptr ? value : "");
    }();
    if (!named.empty() && point == named) ::raise(SIGKILL);
}

}  // namespace quorvane::platform::faults

namespace quorvane::platform::faults {

void FailOpensOf(const std::string& path, int error) {
    std::lock_guard lock(g_openFaultMutex);
    g_openFaultPath = path;
    g_openFaultError = error;
    g_openFaultSet = true;
}

std::optional<int> OpenFailureFor(const std::string& path) {
    if (!g_openFaultSet.load(std::memory_order_relaxed)) return std::nullopt;
    std::lock_guard lock(g_openFaultMutex);
    // Looked at again under the lock, as Reset may have run since the first check.
    if (!g_openFaultSet || path != g_openFaultPath) return std::nullopt;
    return g_openFaultError;
}

}  // namespace quorvane::platform::faults
