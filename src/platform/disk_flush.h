#pragma once
// Getting written files onto the disk. Many threads that each flush a small file of their own
// would each wait for a journal commit of their own; here they share one file-system sync
// instead, which is as safe and many times faster.
#include <string>

namespace quorvane::platform {

// Returns once the file's data written so far is on disk; false (errno set) when it could not
// be written. Concurrent callers on one file system share a single syncfs(2) that starts
// after their call; an fdatasync(2) afterwards, which then has nothing left to write, reports
// the file's own write-back errors.
bool FlushFile(int fd);

// Returns once everything written so far on the file system that holds `path` (creations,
// renames and deletions included) is on disk.
bool FlushFileSystemOf(const std::string& path);

}  // namespace quorvane::platform
