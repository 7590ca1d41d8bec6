#include "platform/open_files.h"

#include <sys/resource.h>

#include <algorithm>

namespace quorvane::platform {
namespace {

// Far more than any use of ours; an unlimited hard limit is not asked for whole.
constexpr rlim_t kMostAsked = 1 << 20;

}  // namespace

std::size_t RaiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return OpenFileLimit();
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kMostAsked : std::min(limit.rlim_max, kMostAsked);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal keeps the limit as it was
    }
    return OpenFileLimit();
}

std::size_t OpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(kMostAsked) : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace quorvane::platform
