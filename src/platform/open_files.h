#pragma once
// How many files the process may hold open at once.
#include <cstddef>

namespace quorvane::platform {

// Raises the process's limit of open files to the most the system allows it (the soft limit to the
// hard one): copies of many small files keep several open at a time, and the usual soft limit of
// 1,024 was set for programs that still use select(2). Returns the limit now in force.
std::size_t RaiseOpenFileLimit();

// The limit of open files now in force.
std::size_t OpenFileLimit();

}  // namespace quorvane::platform
