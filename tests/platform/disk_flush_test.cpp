/*
 * Exercises the flush calls from both sides: 24 threads each write and flush a file of their own
 * and the results are checked after all have been joined, then calls on a bad descriptor and
 * missing folders must fail with the right errno.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk_flush.h"
#include "support/temp_folder.h"

namespace quorvane::platform {
namespace {

// Many writers flushing at once share syncs; each must still be told of its own success and
// see its own bytes.
TEST(DiskFlush, ConcurrentWritersAllFlushTheirOwnFiles) {
    testing::TempFolder folder;
    constexpr int kWriters = 24;
    // -1 means the writer never stored a result, 0 that a step failed, 1 that its bytes were
    // written and flushed. Each thread stores only in its own element, so no lock is needed.
    std::vector<int> results(kWriters, -1);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            const std::string path = folder.Path() + "/file-" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // Length and letter both differ between writers, so mixed-up files would show: writer
            // 3 writes 1,003 times "d".
            const std::string content(1000 + i, static_cast<char>('a' + i % 26));
            const bool written = fd >= 0 && ::write(fd, content.data(), content.size()) ==
                                                static_cast<ssize_t>(content.size());
            results[i] = written && FlushFile(fd) ? 1 : 0;
            if (fd >= 0) ::close(fd);
        });
    }
    for (auto& writer : writers) writer.join();
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(results[i], 1) << "writer " << i;
        EXPECT_EQ(testing::ReadFile(folder.Path() + "/file-" + std::to_string(i)),
                  std::string(1000 + i, static_cast<char>('a' + i % 26)));
    }
}

TEST(DiskFlush, FailuresAreReportedWithTheirError) {
    // Cleared before each failing call, so that an errno left by an earlier one cannot satisfy the
    // check.
    errno = 0;
    EXPECT_FALSE(FlushFile(-1));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(FlushFileSystemOf("/nonexistent-quorvane-folder/child"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(FlushFolderEntries("/nonexistent-quorvane-folder"));
    EXPECT_EQ(errno, ENOENT);
    testing::TempFolder folder;
    EXPECT_TRUE(FlushFolderEntries(folder.Path()));
    EXPECT_TRUE(FlushFileSystemOf(folder.Path()));
}

}  // namespace
}  // namespace quorvane::platform
