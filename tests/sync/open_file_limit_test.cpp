// The limit of open files: raised to what the system allows, and the batches of new small files of
// the engine sized to it (each file of a batch holds two descriptors until it is placed).
#include "platform/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "sync/file_tasks.h"

namespace quorvane {
namespace {

// Puts the soft limit back as it was.
class SoftLimit {
  public:
    SoftLimit() { EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_saved), 0); }
    ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    SoftLimit(const SoftLimit&) = delete;
    SoftLimit& operator=(const SoftLimit&) = delete;

    // False when the hard limit is below `soft`.
    bool Set(rlim_t soft) const {
        if (m_saved.rlim_max != RLIM_INFINITY && soft > m_saved.rlim_max) return false;
        struct rlimit limit = m_saved;
        limit.rlim_cur = soft;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    rlim_t Hard() const { return m_saved.rlim_max; }

  private:
    struct rlimit m_saved {};
};

TEST(OpenFileLimitTest, RaisingTakesTheSoftLimitToTheHardOne) {
    const SoftLimit restore;
    if (!restore.Set(256)) GTEST_SKIP() << "the hard limit is below 256";
    EXPECT_EQ(platform::OpenFileLimit(), 256u);
    const std::size_t raised = platform::RaiseOpenFileLimit();
    const rlim_t expected = restore.Hard() == RLIM_INFINITY ? rlim_t{1} << 20 : std::min(restore.Hard(), rlim_t{1} << 20);
    EXPECT_EQ(raised, expected);
    EXPECT_EQ(platform::OpenFileLimit(), expected);
}

TEST(OpenFileLimitTest, BatchesOfSmallFilesStayWithinTheLimit) {
    const SoftLimit restore;
    const struct {
        rlim_t limit;
        std::size_t mostFiles;
    } cases[] = {{64, 2}, {256, 2}, {1024, 8}, {2048, 16}, {4096, CEncryptBatchTask::kMostFiles},
                 {20000, CEncryptBatchTask::kMostFiles}};
    for (const auto& c : cases) {
        if (!restore.Set(c.limit)) continue;
        EXPECT_EQ(CEncryptBatchTask::MostFiles(), c.mostFiles) << c.limit;
    }
}

}  // namespace
}  // namespace quorvane
