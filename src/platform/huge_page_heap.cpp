#include "platform/huge_page_heap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace quorvane::platform {
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr std::string_view kHugePagesKey = "glibc.malloc.hugetlb=";
constexpr const char* kHugePagesSetting = "glibc.malloc.hugetlb=1";
// Set across the restart, holding what GLIBC_TUNABLES was before it: "=" and its value, or "-"
// when it was not set. Its presence also tells the restarted program not to restart again.
constexpr const char* kTunablesBefore = "QUORVANE_TUNABLES_BEFORE";

// The executable this process runs, unless it was replaced or removed since (an upgrade while the
// program starts): then it is not started again.
std::optional<std::string> OwnExecutable() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::nullopt;
    const std::string self(path, static_cast<std::size_t>(length));
    if (self.ends_with(" (deleted)") || ::access(self.c_str(), X_OK) != 0) return std::nullopt;
    return self;
}

void RestoreTunables(const char* before) {
    if (before[0] == '=')
        (void)::setenv(kTunables, before + 1, 1);
    else
        (void)::unsetenv(kTunables);
}

}  // namespace

bool SystemOffersHugePages() {
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    if (!std::getline(enabled, modes)) return false;
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

std::optional<std::string> TunablesWithHugePages(const char* current) {
    if (current == nullptr || *current == '\0') return std::string(kHugePagesSetting);
    const std::string_view tunables(current);
    for (std::size_t start = 0; start <= tunables.size();) {
        const std::size_t end = std::min(tunables.find(':', start), tunables.size());
        if (tunables.substr(start, end - start).starts_with(kHugePagesKey)) return std::nullopt;
        start = end + 1;
    }
    return std::string(tunables) + ":" + kHugePagesSetting;
}

void UseHugePageHeap(char** argv) {
    if (const char* before = std::getenv(kTunablesBefore)) {
        const std::string saved(before);  // unsetenv may free it
        RestoreTunables(saved.c_str());
        (void)::unsetenv(kTunablesBefore);
        return;
    }
    if (argv == nullptr || argv[0] == nullptr || !SystemOffersHugePages()) return;
    const char* current = std::getenv(kTunables);
    const std::optional<std::string> wanted = TunablesWithHugePages(current);
    if (!wanted) return;
    const std::optional<std::string> self = OwnExecutable();
    if (!self) return;
    const std::string before = current != nullptr ? "=" + std::string(current) : "-";
    if (::setenv(kTunablesBefore, before.c_str(), 1) != 0) return;
    if (::setenv(kTunables, wanted->c_str(), 1) == 0) (void)::execv(self->c_str(), argv);
    // Not started again: go on as this program, with the environment it had.
    RestoreTunables(before.c_str());
    (void)::unsetenv(kTunablesBefore);
}

}  // namespace quorvane::platform
