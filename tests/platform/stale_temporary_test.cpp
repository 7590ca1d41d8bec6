#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace quorvane::platform {
namespace {

// A temporary name of this installation, as MakeTemporaryPath makes them, and the unmarked form
// that earlier versions wrote.
std::string TempNameOf(pid_t pid, const std::string& marker = TemporaryMarker()) {
    return ".~qrv-report.docx-" + marker + "-" + std::to_string(pid) + "-7-1a2b3c.tmp";
}
std::string UnmarkedTempNameOf(pid_t pid) { return ".~qrv-report.docx-" + std::to_string(pid) + "-7-1a2b3c.tmp"; }

// A writer that is surely gone: above the kernel's largest pid (PID_MAX_LIMIT), so that no process
// started meanwhile (tests run beside many others, some of them this program) can take it.
constexpr pid_t kGoneWriterPid = 4194304 + 1;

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
    const pid_t ended = kGoneWriterPid;
    const pid_t sleeper = StartSleeper();

    struct Case {
        std::string name;
        bool stale;
    };
    const std::string marker = TemporaryMarker();
    const Case cases[] = {
        {TempNameOf(::getpid()), false},  // ours: maybe being written right now
        {TempNameOf(ended), true},        // its writer is gone
        {TempNameOf(sleeper), true},      // the pid runs another program
        {".~qrv-a-b-c-d-" + marker + "-" + std::to_string(ended) + "-1-ff.tmp", true},  // dashes in the stem
        // Not ours: another computer's or installation's file brought by the cloud client, a
        // file of an earlier version, or a user's file of that shape.
        {TempNameOf(ended, "0123456789ab"), false},
        {UnmarkedTempNameOf(ended), false},
        {".~qrv-" + marker + "-" + std::to_string(ended) + "-1-ff.tmp", false},   // the marker stands in the stem
        {".~qrv-report.docx.tmp", false},                                         // no pid in it
        {".~qrv-x-" + marker + "-12ab-1-ff.tmp", false},                          // not a number
        {"report-" + marker + "-" + std::to_string(ended) + "-1-ff.tmp", false},  // not a temporary name
        {TempNameOf(ended) + ".encrypted", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsStaleTemporaryName(c.name), c.stale) << c.name;
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

// The data folder is ours alone: its clean-up also takes the unmarked files of earlier versions.
TEST(StaleTemporaryName, RemovedFromAFolderAndKeptWhenLive) {
    testing::TempFolder dir;
    const pid_t ended = kGoneWriterPid;
    testing::WriteFile(dir / TempNameOf(ended), "half");
    testing::WriteFile(dir / UnmarkedTempNameOf(ended), "half, of an earlier version");
    testing::WriteFile(dir / TempNameOf(::getpid()), "in progress");
    testing::WriteFile(dir / "pairs.list", "keep");
    RemoveStaleTemporaryFiles(dir.Path());
    EXPECT_FALSE(testing::FileExists(dir / TempNameOf(ended)));
    EXPECT_FALSE(testing::FileExists(dir / UnmarkedTempNameOf(ended)));
    EXPECT_TRUE(testing::FileExists(dir / TempNameOf(::getpid())));
    EXPECT_TRUE(testing::FileExists(dir / "pairs.list"));
}

TEST(StaleTemporaryName, TheMarkerBelongsToTheMachineAndTheDataFolder) {
    SetTemporaryMarkerSeed("/home/a/.local/share/Quorvane");
    const std::string first = TemporaryMarker();
    const std::string made(FileNamePart(MakeTemporaryPath("/x", "report.docx")));
    SetTemporaryMarkerSeed("/home/b/.local/share/Quorvane");
    const std::string second = TemporaryMarker();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 12u);
    EXPECT_TRUE(IsTemporaryName(made));
    EXPECT_NE(made.find("-" + first + "-"), std::string::npos) << made;
    // What the other installation made is not ours, whatever became of its writer.
    EXPECT_FALSE(IsStaleTemporaryName(TempNameOf(::getpid() + 100000, first)));
    SetTemporaryMarkerSeed("/home/a/.local/share/Quorvane");
    EXPECT_EQ(TemporaryMarker(), first);
}

}  // namespace
}  // namespace quorvane::platform
