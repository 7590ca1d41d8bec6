/*
 * Starts threads under given names and has each read its own name back from the system, expecting
 * at most 15 characters.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace quorvane::platform {
namespace {

std::string NameOfAThreadNamed(const char* name) {
    char read[32] = {};
    // The thread fills this function's buffer by reference, so join() must return before the
    // buffer is read or goes out of scope.
    StartNamedThread(name, [&] { (void)::pthread_getname_np(::pthread_self(), read, sizeof read); }).join();
    return read;
}

TEST(ThreadName, TheThreadShowsItsNameCutToWhatTheKernelKeeps) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"qrv-runner", "qrv-runner"},
        {"qrv-checkpoints", "qrv-checkpoints"},   // 15 characters: kept whole
        {"qrv-checkpointsX", "qrv-checkpoints"},  // one more: the kernel would refuse it whole
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NameOfAThreadNamed(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace quorvane::platform
