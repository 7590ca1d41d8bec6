#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane::platform {
namespace {

TEST(ThreadPriority, NiceValuesOfTheEngineScale) {
    const struct {
        int priority;
        int nice;
    } cases[] = {{-15, 19}, {-2, 19}, {-1, 10}, {0, 0}, {1, 0}, {2, 0}};
    for (const auto& c : cases) EXPECT_EQ(NiceForPriority(c.priority), c.nice) << c.priority;
}

TEST(ThreadPriority, ChangesTheCallingThreadOnly) {
    const int before = GetCurrentThreadNice();
    int lowest = -100;
    int belowNormal = -100;
    std::thread([&] {
        SetCurrentThreadPriority(-1);
        belowNormal = GetCurrentThreadNice();
    }).join();
    std::thread([&] {
        SetCurrentThreadPriority(-2);
        lowest = GetCurrentThreadNice();
    }).join();
    // Going back up to a lower nice value needs a privilege, so only a process at 10 or
    // less is sure to reach exactly 10.
    if (before <= 10) {
        EXPECT_EQ(belowNormal, 10);
    }
    EXPECT_EQ(lowest, 19);
    EXPECT_EQ(GetCurrentThreadNice(), before);
}

}  // namespace
}  // namespace quorvane::platform
