#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace quorvane::platform {
namespace {

std::string TempNameOf(pid_t pid) { return ".~qrv-report.docx-" + std::to_string(pid) + "-7-1a2b3c.tmp"; }

pid_t StartSleeper() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the child runs `sleep`, not a copy of this test.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500; ++i) {
        char buf[4096];
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).ends_with("sleep")) break;
        ::usleep(10000);
    }
    return pid;
}

TEST(StaleTemporaryName, OnlyFilesOfEndedWritersAreStale) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const pid_t sleeper = StartSleeper();

    struct Case {
        std::string name;
        bool stale;
    };
    const Case cases[] = {
        {TempNameOf(::getpid()), false},              // ours: maybe being written right now
        {TempNameOf(ended), true},                    // its writer is gone
        {TempNameOf(sleeper), true},                  // the pid runs another program
        {".~qrv-a-b-c-d-" + std::to_string(ended) + "-1-ff.tmp", true},  // dashes in the stem
        {".~qrv-report.docx.tmp", false},             // no pid in it
        {".~qrv-x-12ab-1-ff.tmp", false},             // not a number
        {"report-" + std::to_string(ended) + "-1-ff.tmp", false},  // not a temporary name
        {TempNameOf(ended) + ".encrypted", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsStaleTemporaryName(c.name), c.stale) << c.name;
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

TEST(StaleTemporaryName, RemovedFromAFolderAndKeptWhenLive) {
    testing::TempFolder dir;
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    testing::WriteFile(dir / TempNameOf(ended), "half");
    testing::WriteFile(dir / TempNameOf(::getpid()), "in progress");
    testing::WriteFile(dir / "pairs.list", "keep");
    RemoveStaleTemporaryFiles(dir.Path());
    EXPECT_FALSE(testing::FileExists(dir / TempNameOf(ended)));
    EXPECT_TRUE(testing::FileExists(dir / TempNameOf(::getpid())));
    EXPECT_TRUE(testing::FileExists(dir / "pairs.list"));
}

}  // namespace
}  // namespace quorvane::platform
