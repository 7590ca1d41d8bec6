// A folder of a share that goes away (a cloud folder moved, a drive taken out) suspends the share:
// nothing is deleted on either side, and everything syncs once the folder is back.
#include <stdio.h>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

// One scenario runs twice, with either the exchange folder or the working folder of A renamed out
// of reach. Both computers share the files first; then a sync on A has to fail and leave both
// trees as they were. After the rename back, A's sync, the cloud copy and B's sync must run in
// that order, because a change made on A reaches B through the exchange folders.
struct MissingFolderCase {
    const char* label;
    bool exchangeGoes;  // else the working folder goes
    friend void PrintTo(const MissingFolderCase& c, std::ostream* out) { *out << c.label; }
};

class AvailabilityTest : public TwoComputers, public ::testing::WithParamInterface<MissingFolderCase> {};

TEST_P(AvailabilityTest, AMissingFolderSuspendsTheShareAndDeletesNothing) {
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("docs/b.txt"), "beta");
    WriteFile(A.W("docs/c.txt"), "gamma");
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());

    const std::string& gone = GetParam().exchangeGoes ? A.exchange : A.working;
    const std::string& stays = GetParam().exchangeGoes ? A.working : A.exchange;
    const std::string away = gone + ".away";
    ASSERT_EQ(::rename(gone.c_str(), away.c_str()), 0);
    // Edits are made just in this case: with the working folder away, A.W() names paths under the
    // missing folder, which must still not exist after the sync.
    if (GetParam().exchangeGoes) {
        WriteFile(A.W("docs/b.txt"), "beta edited while the cloud folder was away");
        WriteFile(A.W("while-away.txt"), "new while the cloud folder was away");
    }
    // Taken after the edits, so that a difference found later comes from the sync alone.
    const Tree awayBefore = Snapshot(away);
    const Tree staysBefore = Snapshot(stays);

    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(r.err,
              "quorvane: Synchronization for the folder \"Plans\" has been suspended since one of its folders is not "
              "accessible now.\n")
        << Show(r);
    EXPECT_TRUE(SameTrees(staysBefore, Snapshot(stays), "before", "after"));
    EXPECT_TRUE(SameTrees(awayBefore, Snapshot(away), "before", "after"));
    EXPECT_FALSE(platform::PathExists(gone)) << "the missing folder was made again";
    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.out, "0\tPlans\tsuspended\t" + A.working + "\t" + A.exchange + "\n") << Show(r);

    // Back again: the share resumes, and what changed meanwhile travels.
    ASSERT_EQ(::rename(away.c_str(), gone.c_str()), 0);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(B));
    EXPECT_TRUE(InAgreement());
    EXPECT_EQ(Snapshot(B.working).size(), GetParam().exchangeGoes ? 4u : 3u);
    if (GetParam().exchangeGoes) {
        EXPECT_EQ(ReadFile(B.W("docs/b.txt")), "beta edited while the cloud folder was away");
    }
    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n") << Show(r);
}

// The label becomes the end of the test's name, so labels must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(EitherFolder, AvailabilityTest,
                         ::testing::Values(MissingFolderCase{"ExchangeFolder", true},
                                           MissingFolderCase{"WorkingFolder", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace quorvane::e2e
