// Start-up as a user meets it: one instance per data folder, a killed owner's guard is
// free at once, and -closeRunning takes over from a running instance.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "platform/instance_guard.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// Every test gets its own home folder through XDG_DATA_HOME, so instances started in one test
// compete for the same lock and stay apart from those of other tests.
class Startup : public ::testing::Test {
  protected:
    std::map<std::string, std::string> Env() const { return {{"XDG_DATA_HOME", m_home.Path()}}; }
    std::string LockPath() const { return m_home / "Quorvane/quorvane.lock"; }
    std::unique_ptr<ChildProcess> StartHeadless(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{testing::QuorvaneBinary(), "--headless"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(args, Env());
    }
    // Polls, because the child takes the lock some time after it was started. The pid must be the
    // child's own: a lock that still names an earlier instance does not count.
    bool Owns(ChildProcess& child) {
        return testing::WaitFor(
            [&] {
                auto pid = platform::InstanceGuard::ReadOwnerPid(LockPath());
                return pid && *pid == child.Pid();
            },
            20s);
    }
    // Outlives the children: they are locals of the test bodies and are destroyed before the
    // fixture.
    testing::TempFolder m_home;
};

TEST_F(Startup, CreatesThePrivateDataFolderAndEndsCleanlyOnSigterm) {
    auto first = StartHeadless();
    ASSERT_TRUE(Owns(*first));
    struct stat st {};
    ASSERT_EQ(::stat((m_home / "Quorvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Sent only once the lock names the child; a signal that came before the program handled it
    // would kill it, and there would be no exit code 0.
    first->Signal(SIGTERM);
    const auto result = first->Wait(30s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(Startup, SecondInstanceIsRefusedAndTheFirstKeepsRunning) {
    auto first = StartHeadless();
    ASSERT_TRUE(Owns(*first));
    const auto second = testing::RunProcess({testing::QuorvaneBinary(), "--headless"}, Env());
    EXPECT_EQ(second.exitCode, 5);
    EXPECT_NE(second.err.find("Quorvane is already running"), std::string::npos) << second.err;
    EXPECT_TRUE(first->IsRunning());
    // Read again after the refusal, to show that the second instance did not put its own pid in
    // the lock.
    auto pid = platform::InstanceGuard::ReadOwnerPid(LockPath());
    ASSERT_TRUE(pid);
    EXPECT_EQ(*pid, first->Pid());
}

TEST_F(Startup, KilledOwnersGuardIsFreeAtOnce) {
    auto first = StartHeadless();
    ASSERT_TRUE(Owns(*first));
    first->Signal(SIGKILL);
    // SIGKILL leaves no chance to clean up. The wait makes sure the next instance meets a dead
    // owner, not a dying one.
    first->Wait(10s);
    auto next = StartHeadless();
    EXPECT_TRUE(Owns(*next));
}

TEST_F(Startup, CloseRunningEndsTheRunningInstanceAndTakesOver) {
    auto first = StartHeadless();
    ASSERT_TRUE(Owns(*first));
    auto second = StartHeadless({"-closeRunning"});
    // The test sends no signal here, so this clean end is the work of the second instance's
    // option.
    const auto firstResult = first->Wait(30s);
    EXPECT_EQ(firstResult.exitCode, 0) << "the old instance ends as on Exit";
    EXPECT_TRUE(Owns(*second));
    EXPECT_TRUE(second->IsRunning());
}

TEST_F(Startup, FileWhereTheDataFolderShouldBeIsAClearError) {
    // Takes the folder's name, so the program cannot create its data folder there.
    testing::WriteFile(m_home / "Quorvane", "not a folder");
    const auto result = testing::RunProcess({testing::QuorvaneBinary(), "--headless"}, Env());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.err.empty());
}

TEST_F(Startup, VersionAndHelp) {
    const auto version = testing::RunProcess({testing::QuorvaneBinary(), "--version"}, Env());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "quorvane 2.0\n");
    const auto bad = testing::RunProcess({testing::QuorvaneBinary(), "--no-such-option"}, Env());
    EXPECT_EQ(bad.exitCode, 2);
}

}  // namespace
}  // namespace quorvane
