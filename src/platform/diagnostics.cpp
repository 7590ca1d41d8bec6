#include "platform/diagnostics.h"

#include <unistd.h>

#include <atomic>

#include "platform/file_system.h"

namespace quorvane::platform {
namespace {
std::atomic<bool> g_enabled{true};
}

void SetDiagnosticOutputEnabled(bool enabled) { g_enabled = enabled; }

void DiagnosticOutput(std::string_view line) {
    if (!g_enabled.load(std::memory_order_relaxed)) return;
    // One write per line keeps lines of different threads apart.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace quorvane::platform
