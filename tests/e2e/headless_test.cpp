// `quorvane --headless` as a service runs it: it notices changes on its own, keeps other
// instances out of its data folder, and ends cleanly on SIGTERM.
#include <signal.h>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WaitFor;
using testing::WriteFile;

using HeadlessTest = TwoComputers;

// A file is there once it exists under its final name and no temporary file waits beside it.
bool Arrived(const std::string& path, const std::string& root) {
    return FileExists(path) && TemporaryFiles(root).empty();
}

TEST_F(HeadlessTest, NoticesChangesByItselfAndEndsOnSigterm) {
    WriteFile(A.W("before.txt"), "there before the start");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    testing::ChildProcess headless({testing::QuorvaneBinary(), "--headless"}, A.Env());

    // The first synchronisation at start-up; from then on only the watcher can bring changes in
    // quickly (the periodic rescan is for shares without one).
    ASSERT_TRUE(WaitFor([&] { return Arrived(A.E("before.txt.encrypted"), A.exchange); }, std::chrono::seconds(60)))
        << headless.ErrSoFar();

    WriteFile(A.W("later/written while running.txt"), "new");
    EXPECT_TRUE(WaitFor([&] { return Arrived(A.E("later/written while running.txt.encrypted"), A.exchange); },
                        std::chrono::seconds(30)))
        << headless.ErrSoFar();

    // A file that another computer put into the cloud.
    WriteFile(B.W("from-b.txt"), "written on B");
    ASSERT_EQ(ShareAdd(B, "pw"), 0);
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(WaitFor([&] { return Arrived(A.W("from-b.txt"), A.working); }, std::chrono::seconds(30)))
        << headless.ErrSoFar();
    EXPECT_EQ(ReadFile(A.W("from-b.txt")), "written on B");

    // A second engine keeps out of the data folder while it runs (commands are answered by the
    // running one instead).
    const ProcessResult second = Cli(A, {"--headless"});
    EXPECT_EQ(second.exitCode, 5) << Show(second);
    EXPECT_NE(second.err.find("quorvane: Quorvane is already running\n"), std::string::npos) << Show(second);
    ProcessResult r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n");

    headless.Signal(SIGTERM);
    const ProcessResult end = headless.Wait(std::chrono::seconds(30));
    EXPECT_EQ(end.exitCode, 0) << Show(end);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.signal, 0);

    // Everything was left in agreement: the next instance finds nothing to do.
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(B));
    EXPECT_TRUE(InAgreement());
}

}  // namespace
}  // namespace quorvane::e2e
