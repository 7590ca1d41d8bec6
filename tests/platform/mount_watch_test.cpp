#include "platform/mount_watch.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/isolated_child.h"
#include "support/temp_folder.h"

namespace quorvane::platform {
namespace {

using std::chrono::milliseconds;

// Counts callbacks and lets the test wait for a number of them with one deadline.
class CallCounter {
  public:
    void Count() {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        m_changed.notify_all();
    }
    bool WaitFor(int calls, milliseconds deadline) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_calls >= calls; });
    }
    int Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
};

TEST(MountWatchTest, StartsStopsAndStartsAgain) {
    CallCounter counter;
    MountWatch watch;
    EXPECT_FALSE(watch.IsRunning());
    ASSERT_TRUE(watch.Start([&] { counter.Count(); }));
    EXPECT_TRUE(watch.IsRunning());
    std::string error;
    EXPECT_FALSE(watch.Start([] {}, &error));  // one thread at a time
    EXPECT_FALSE(error.empty());
    watch.Stop();
    EXPECT_FALSE(watch.IsRunning());
    watch.Stop();  // harmless
    ASSERT_TRUE(watch.Start([&] { counter.Count(); }));
    EXPECT_TRUE(watch.IsRunning());
    // The destructor stops the second thread.
}

// In a mount namespace of its own the test alone changes the mount table: no callback comes
// without a change, and mounting and unmounting each give one.
TEST(MountWatchTest, MountAndUnmountCallBack) {
    quorvane::testing::TempFolder temp;
    const std::string point = temp / "point";
    std::filesystem::create_directory(point);
    const int code = quorvane::testing::RunIsolated([&] {
        CallCounter counter;
        MountWatch watch;
        if (!watch.Start([&] { counter.Count(); })) return 1;
        if (counter.WaitFor(1, milliseconds(300))) return 2;  // nothing changed yet
        if (::mount("none", point.c_str(), "tmpfs", 0, "size=1m") != 0) return quorvane::testing::kCannotIsolate;
        if (!counter.WaitFor(1, milliseconds(10000))) return 3;
        const int afterMount = counter.Calls();
        if (::umount(point.c_str()) != 0) return 4;
        if (!counter.WaitFor(afterMount + 1, milliseconds(10000))) return 5;
        watch.Stop();
        if (watch.IsRunning()) return 6;
        return 0;
    });
    if (code == quorvane::testing::kCannotIsolate) GTEST_SKIP() << "mount namespaces are not available here";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quorvane::platform
