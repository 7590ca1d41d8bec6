#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::platform {
namespace {

id_t CurrentThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

int NiceForPriority(int priority) {
    if (priority <= -2) return 19;
    if (priority == -1) return 10;
    return 0;
}

void SetCurrentThreadPriority(int priority) {
    // PRIO_PROCESS with a thread id changes that thread only.
    (void)::setpriority(PRIO_PROCESS, CurrentThreadId(), NiceForPriority(priority));
}

int GetCurrentThreadNice() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, CurrentThreadId());
    return errno == 0 ? nice : 0;
}

}  // namespace quorvane::platform
