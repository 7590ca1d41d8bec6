#pragma once
// The name a thread shows in top -H, ps -L, gdb and perf, so that the CPU time of the program's
// threads can be told apart.
#include <thread>
#include <utility>

namespace quorvane::platform {

// Names the calling thread; Linux keeps 15 characters of it. A refusal changes nothing.
void NameCurrentThread(const char* name);

// A std::thread running `body` under `name` (a literal: it is read once the thread runs). Throws
// std::system_error like std::thread when no thread can be made.
template <typename Body>
std::thread StartNamedThread(const char* name, Body&& body) {
    return std::thread([name, body = std::forward<Body>(body)]() mutable {
        NameCurrentThread(name);
        body();
    });
}

}  // namespace quorvane::platform
