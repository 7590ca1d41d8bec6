#pragma once
// Getting written files onto the disk. Many threads that each flush a small file of their own
// would each wait for a journal commit of their own; on local disk file systems they share one
// file-system sync instead, which is as safe and many times faster. Other file systems (network,
// FUSE, ...) may not pass a whole-file-system sync on, so they are flushed file by file.
#include <sys/stat.h>

#include <string>
#include <vector>

namespace quorvane::platform {

// Returns once the file's data written so far is on disk; false (errno set) when it could not
// be written. For small files on local disk file systems concurrent callers share a single
// syncfs(2) that starts after their call (it reports the write-back errors of the file
// system); otherwise this is fdatasync(2).
bool FlushFile(int fd);
// The same, with the file's status as fstat(2) gave it just now (its device and size tell).
bool FlushFile(int fd, const struct stat& st);

// A file to flush with others: its descriptor and its status as fstat(2) gave it just now.
struct FileToFlush {
    int fd = -1;
    const struct stat* status = nullptr;
};
// Flushes several files written before the call as FlushFile flushes each, but the files that
// FlushFile would flush with a shared sync share one sync per file system. Returns, per file,
// the errno of its failure or 0.
std::vector<int> FlushFiles(const std::vector<FileToFlush>& files);

// Makes creations, renames and removals inside `folder` durable: at once on file systems
// flushed file by file; on local disk file systems the next FlushFileSystemOf of it does.
bool FlushFolderEntries(const std::string& folder);
// The same for a folder's descriptor (a path descriptor will do).
bool FlushFolderEntriesAt(int folderFd);
// The same, where the folder's device is known.
bool FlushFolderEntriesAt(int folderFd, dev_t device);

// Returns once everything written so far on the file system that holds `path` (creations,
// renames and removals included) is on disk.
bool FlushFileSystemOf(const std::string& path);

}  // namespace quorvane::platform
