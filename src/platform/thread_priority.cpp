#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace quorvane::platform {
namespace {

id_t CurrentThreadId() {
    thread_local const id_t id = static_cast<id_t>(::syscall(SYS_gettid));
    return id;
}

// The calling thread's nice value as last set or read here: task threads are given one task after
// another, nearly all at the same priority, and need not ask the kernel each time. Nothing else in
// the program changes a thread's nice value.
constexpr int kNiceUnknown = INT_MIN;
thread_local int t_nice = kNiceUnknown;

}  // namespace

int NiceForPriority(int priority) {
    if (priority <= -2) return 19;
    if (priority == -1) return 10;
    return 0;
}

void SetCurrentThreadPriority(int priority) {
    const int nice = NiceForPriority(priority);
    if (t_nice == nice) return;
    // PRIO_PROCESS with a thread id changes that thread only. After a refusal the value is asked
    // for again when it is needed.
    t_nice = ::setpriority(PRIO_PROCESS, CurrentThreadId(), nice) == 0 ? nice : kNiceUnknown;
}

int GetCurrentThreadNice() {
    if (t_nice != kNiceUnknown) return t_nice;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, CurrentThreadId());
    if (errno != 0) return 0;
    t_nice = nice;
    return nice;
}

}  // namespace quorvane::platform
