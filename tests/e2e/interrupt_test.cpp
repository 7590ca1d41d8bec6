// A synchronisation killed half way (power cut, OOM killer, kill -9) loses nothing: the next
// run finishes the job, every file arrives intact, and no temporary file stays behind.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "e2e_support.h"

namespace quorvane::e2e {
namespace {

using testing::WaitFor;

using InterruptTest = TwoComputers;

// Regular files under `root` (temporary files left out) with the given ending, or all.
std::size_t CountFiles(const std::string& root, std::string_view ending = {}) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && !name.starts_with(".~qrv-") && name.ends_with(ending)) ++count;
    }
    return count;
}

// Starts `quorvane sync` on `c`, kills it with SIGKILL once `progress` reaches `killAt`, and
// returns the progress at the end.
std::size_t KillSyncHalfWay(const Computer& c, const std::function<std::size_t()>& progress, std::size_t killAt) {
    testing::ChildProcess sync({testing::QuorvaneBinary(), "sync", "--timeout", "300"}, c.Env());
    if (!WaitFor([&] { return progress() >= killAt; }, std::chrono::seconds(120)))
        ADD_FAILURE() << "no progress on " << c.name << ": " << sync.ErrSoFar();
    sync.Signal(SIGKILL);
    const ProcessResult killed = sync.Wait(std::chrono::seconds(30));
    EXPECT_EQ(killed.signal, SIGKILL) << Show(killed);
    return progress();
}

TEST_F(InterruptTest, ASyncKilledHalfWayIsFinishedByTheNextRun) {
    constexpr int kFolders = 20;
    constexpr int kFilesPerFolder = 100;
    constexpr int kBigFiles = 3;
    constexpr std::size_t kFiles = kFolders * kFilesPerFolder + kBigFiles;
    for (int f = 0; f < kFolders; ++f) {
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const std::string name = "folder " + std::to_string(f) + "/file " + std::to_string(i) + ".bin";
            testing::WriteFile(A.W(name), MakeContent(name, 64 * 1024));
        }
    }
    for (int i = 0; i < kBigFiles; ++i)
        WriteBigFile(A.W("big " + std::to_string(i) + ".bin"), "big" + std::to_string(i), 20 << 20);
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const Tree original = Snapshot(A.working);
    ASSERT_EQ(original.size(), kFiles);

    // A is killed while it encrypts, then finishes.
    const std::size_t encryptedBeforeKill = KillSyncHalfWay(
        A, [&] { return CountFiles(A.exchange, ".encrypted"); }, 20);
    ASSERT_LT(encryptedBeforeKill, kFiles) << "the synchronisation ended before it could be killed";
    const ProcessResult again = Sync(A);
    EXPECT_EQ(again.exitCode, 0) << Show(again);
    EXPECT_EQ(CountFiles(A.exchange, ".encrypted"), kFiles);
    EXPECT_TRUE(SameTrees(original, Snapshot(A.working), "A before", "A after"));

    // B is killed while it decrypts, then finishes: every file arrives whole.
    ASSERT_TRUE(CloudSync());
    ASSERT_EQ(ShareAdd(B, "pw"), 0);
    const std::size_t decryptedBeforeKill = KillSyncHalfWay(
        B, [&] { return CountFiles(B.working); }, 20);
    ASSERT_LT(decryptedBeforeKill, kFiles) << "the synchronisation ended before it could be killed";
    EXPECT_TRUE(SyncClean(B));
    EXPECT_TRUE(SameTrees(original, Snapshot(B.working), "A", "B"));
    std::cout << "killed A after " << encryptedBeforeKill << " and B after " << decryptedBeforeKill << " of " << kFiles
              << " files\n";

    // Each next run removed what its killed predecessor had left half written.
    for (const auto& root : {A.working, A.exchange, B.working, B.exchange})
        EXPECT_EQ(TemporaryFiles(root), std::vector<std::string>{}) << root;
}

// Ctrl-C or a termination request during a synchronisation: the program stops its copies and
// removes their temporary files before it ends (a cloud client would upload them half written),
// and it ends by the signal, as the shell expects.
class StopSignalTest : public TwoComputers, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, LeavesNoTemporaryFileBehind) {
    const int stopSignal = GetParam();
    // Large files as well, so that copies are under way whenever the signal comes.
    constexpr int kSmallFiles = 300;
    constexpr int kBigFiles = 2;
    constexpr int kFiles = kSmallFiles + kBigFiles;
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string name = "notes/file " + std::to_string(i) + ".bin";
        testing::WriteFile(A.W(name), MakeContent(name, 512 * 1024));
    }
    for (int i = 0; i < kBigFiles; ++i) WriteBigFile(A.W("big " + std::to_string(i) + ".bin"), "big", 64 << 20);
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const Tree original = Snapshot(A.working);

    testing::ChildProcess sync({testing::QuorvaneBinary(), "sync", "--timeout", "300"}, A.Env());
    ASSERT_TRUE(WaitFor([&] { return CountFiles(A.exchange, ".encrypted") >= 10; }, std::chrono::seconds(120)))
        << sync.ErrSoFar();
    sync.Signal(stopSignal);
    const ProcessResult stopped = sync.Wait(std::chrono::seconds(30));
    EXPECT_EQ(stopped.signal, stopSignal) << Show(stopped);
    ASSERT_LT(CountFiles(A.exchange, ".encrypted"), static_cast<std::size_t>(kFiles))
        << "the synchronisation ended before it could be stopped";
    for (const auto& root : {A.working, A.exchange})
        EXPECT_EQ(TemporaryFiles(root), std::vector<std::string>{}) << root;

    // The next run finishes the job.
    EXPECT_TRUE(SyncClean(A));
    EXPECT_EQ(CountFiles(A.exchange, ".encrypted"), static_cast<std::size_t>(kFiles));
    EXPECT_TRUE(SameTrees(original, Snapshot(A.working), "A before", "A after"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(sigabbrev_np(param.param));
                         });

}  // namespace
}  // namespace quorvane::e2e
