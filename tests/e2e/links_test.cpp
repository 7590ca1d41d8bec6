// What a peer (or a careless program) can place in the folders of a share: links that lead out of
// it, and a tree deeper than a path may be.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::WriteFile;

using LinksTest = TwoComputers;

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// B's working folder holds a link, named like a folder of the share, to a folder of B's own
// elsewhere: the files the cloud brings into that folder are not written through the link, the
// user is told once per run, and the synchronisation ends at once with a failure.
TEST_F(LinksTest, ALinkInTheWorkingFolderTakesNoFileOutsideAndTheSyncEnds) {
    WriteFile(A.W("autostart/run.desktop"), "[Desktop Entry]\nExec=something\n");
    WriteFile(A.W("notes.txt"), "notes");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());

    const std::string outside = temp / "B-config/autostart";
    ASSERT_TRUE(platform::CreateFolders(outside));
    ASSERT_TRUE(platform::CreateFolders(B.working));
    ASSERT_EQ(::symlink(outside.c_str(), B.W("autostart").c_str()), 0);
    ASSERT_EQ(ShareAdd(B, "pw"), 0);
    const std::string message = "File " + B.W("autostart/run.desktop") + " is reached through a link and is left alone";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Far shorter than the default: a share that keeps retrying would run into it.
        const ProcessResult r = Cli(B, {"sync", "--timeout", "120"});
        EXPECT_EQ(r.exitCode, 1) << Show(r);
        EXPECT_EQ(CountOf(r.err + r.out, message), 1u) << Show(r);
        EXPECT_EQ(CountOf(r.err + r.out, "time-out"), 0u) << Show(r);
        EXPECT_FALSE(FileExists(outside + "/run.desktop"));
        EXPECT_TRUE(FileExists(B.W("notes.txt")));
    }
}

// The cloud brings a tree of 2,100 levels, deeper than a path may be: the program reaches what it
// can, lists what it cannot, and ends with a status, on every run.
TEST_F(LinksTest, ATreeDeeperThanAPathMayBeDoesNotBringTheProgramDown) {
    ASSERT_TRUE(platform::CreateFolders(A.working));
    ASSERT_TRUE(platform::CreateFolders(A.exchange));
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    int folder = ::open(A.exchange.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < 2100; ++level) {
        ASSERT_EQ(::mkdirat(folder, "level", 0777), 0);
        const int next = ::openat(folder, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    // An empty encrypted file stands for an empty plain file.
    const int file = ::openat(folder, "bottom.txt.encrypted", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(folder);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const ProcessResult r = Cli(A, {"sync", "--timeout", "300"});
        EXPECT_EQ(r.signal, 0) << Show(r);
        EXPECT_FALSE(r.timedOut) << Show(r);
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << Show(r);
    }
    // Too deep for a path: removed with a tool that works by descriptors.
    EXPECT_EQ(std::system(("rm -rf '" + A.working + "' '" + A.exchange + "'").c_str()), 0);
}

}  // namespace
}  // namespace quorvane::e2e
