/*
 * Checks how threads are reused for one task body after another. Start hands a body and a wanted
 * nice value to a thread and returns a handle, whose join waits for that body rather than for the
 * end of the thread. An idle thread stays available for the time given to the constructor, and the
 * tests tell reuse from a new thread by comparing thread ids.
 */
#include "sync/task_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/thread_priority.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// The body writes to locals of this function by reference, so the join must come before the
// return.
std::thread::id RunAndJoin(TaskThreads& threads, int nice, std::function<void()> extra = {}) {
    std::thread::id ranOn;
    TaskThread handle = threads.Start(
        [&] {
            ranOn = std::this_thread::get_id();
            if (extra) extra();
        },
        nice);
    handle.join();
    return ranOn;
}

TEST(TaskThreads, AThreadThatFinishedItsBodyRunsTheNextOne) {
    // Ten seconds idle is ample for the first thread to be still there when the second body
    // arrives.
    TaskThreads threads(10s);
    const int nice = platform::GetCurrentThreadNice();
    const auto first = RunAndJoin(threads, nice);
    EXPECT_EQ(RunAndJoin(threads, nice), first);
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(threads.Count(), 1u);
}

// A thread whose nice value a body raised may not be able to lower it again: it only takes
// bodies that want the value it has.
TEST(TaskThreads, AThreadKeepsTheNiceValueItsBodyGaveIt) {
    TaskThreads threads(10s);
    const int base = platform::GetCurrentThreadNice();
    const int lowered = platform::NiceForPriority(-1);
    // Without a nice value above the current one, the two kinds of thread could not be told apart.
    if (lowered <= base) GTEST_SKIP() << "this process already runs at nice " << base;
    const auto lowPriorityThread = RunAndJoin(threads, lowered, [] { platform::SetCurrentThreadPriority(-1); });
    // Lies outside the range of nice values, so it cannot pass for a real reading.
    int niceSeen = -100;
    const auto normalThread =
        RunAndJoin(threads, base, [&niceSeen] { niceSeen = platform::GetCurrentThreadNice(); });
    EXPECT_NE(normalThread, lowPriorityThread);
    EXPECT_EQ(niceSeen, base);
    EXPECT_EQ(RunAndJoin(threads, lowered), lowPriorityThread);
}

// The runner deletes a task right after the join: nothing the body held may outlive it.
TEST(TaskThreads, JoinReturnsAfterTheBodyReleasedWhatItHeld) {
    TaskThreads threads(10s);
    for (int round = 0; round < 50; ++round) {
        auto held = std::make_shared<int>(round);
        std::weak_ptr<int> watch = held;
        // The move leaves the closure with the only strong reference, so watch expires only once
        // the body itself is destroyed. A late release would show only now and then, hence the 50
        // rounds.
        TaskThread handle = threads.Start([held = std::move(held)] { std::this_thread::yield(); },
                                          platform::GetCurrentThreadNice());
        handle.join();
        EXPECT_TRUE(watch.expired()) << "round " << round;
        EXPECT_FALSE(handle.joinable());
    }
}

TEST(TaskThreads, IdleThreadsEndAndStartsGoOnAfterwards) {
    TaskThreads threads(20ms);
    const int nice = platform::GetCurrentThreadNice();
    RunAndJoin(threads, nice);
    // Polling ends as soon as the thread is gone; the deadline only keeps a failure from hanging.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (threads.Count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(threads.Count(), 0u);
    bool ran = false;
    RunAndJoin(threads, nice, [&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(TaskThreads, EndAllWaitsForRunningBodiesAndLaterStartsStillRun) {
    TaskThreads threads(10s);
    const int nice = platform::GetCurrentThreadNice();
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    TaskThread running = threads.Start(
        [&] {
            while (!release) std::this_thread::yield();
            finished = true;
        },
        nice);
    // EndAll waits for the running body, so calling it on this thread before the release would
    // never return.
    std::thread ender([&] { threads.EndAll(); });
    release = true;
    ender.join();
    // Read before running.join(), so it is EndAll that must have waited for the body.
    EXPECT_TRUE(finished);
    running.join();
    EXPECT_EQ(threads.Count(), 0u);
    bool ran = false;
    RunAndJoin(threads, nice, [&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvane
