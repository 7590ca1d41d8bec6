#pragma once
// The name a thread shows in top -H, ps -L, gdb and perf, so that the CPU time of the program's
// threads can be told apart.

namespace quorvane::platform {

// Names the calling thread; Linux keeps 15 characters of it. A refusal changes nothing.
void NameCurrentThread(const char* name);

}  // namespace quorvane::platform
