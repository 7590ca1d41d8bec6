// Folders travelling between two computers: an empty folder made on one reaches the other.

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::WriteFile;

using FoldersTest = TwoComputers;

TEST_F(FoldersTest, EmptyFoldersMadeOnOneComputerArriveOnTheOther) {
    WriteFile(A.W("keep.txt"), "stays");
    WriteFile(A.W("tree/a.txt"), "a");
    WriteFile(A.W("tree/sub/b.txt"), "b");
    ASSERT_TRUE(platform::CreateFolders(A.W("tree/empty")));
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());
    EXPECT_TRUE(platform::IsDirectory(B.W("tree/empty")));

    // A makes empty folders; B gets them.
    ASSERT_TRUE(platform::CreateFolders(A.W("new/inner")));
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(B));
    EXPECT_TRUE(platform::IsDirectory(B.W("new/inner")));
    EXPECT_EQ(AllEntries(A.working), AllEntries(B.working));

    // A removed share takes what it remembered of its folders with it.
    const std::string memory = A.AppData() + "/" + std::to_string(idA) + ".folders";
    EXPECT_TRUE(FileExists(memory));
    const ProcessResult r = Cli(A, {"share", "remove", std::to_string(idA)});
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_FALSE(FileExists(memory));
}

}  // namespace
}  // namespace quorvane::e2e
