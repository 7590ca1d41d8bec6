#pragma once
// Scheduling priority of the calling thread, on the engine's scale: -2 lowest, -1 below
// normal, 0 normal. Linux keeps a nice value per thread, so one thread is changed alone.

namespace quorvane::platform {

// The nice value for a priority: -2 (or lower) gives 19, -1 gives 10, 0 and above give 0
// (raising a thread above normal needs privileges the program does not ask for).
int NiceForPriority(int priority);

// Sets the calling thread's nice value for `priority`. A refusal (for example lowering the
// nice value again without the privilege) leaves the thread as it was; nothing depends on it.
void SetCurrentThreadPriority(int priority);

// The calling thread's nice value.
int GetCurrentThreadNice();

}  // namespace quorvane::platform
