// Folders travelling between two computers: an empty folder made on one reaches the other, and a
// folder tree deleted on one goes from the other, empty folders in it included.
#include <filesystem>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::WriteFile;

using FoldersTest = TwoComputers;

TEST_F(FoldersTest, EmptyFoldersArriveAndADeletedTreeGoesEverywhere) {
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

    // B deletes the tree, its empty folder with it; A loses all of it.
    std::filesystem::remove_all(B.W("tree"));
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(A));
    for (const Computer* c : {&A, &B}) {
        EXPECT_FALSE(FileExists(c->W("tree"))) << c->name;
        EXPECT_FALSE(FileExists(c->E("tree"))) << c->name;
    }
    EXPECT_EQ(AllEntries(A.working), (std::vector<std::string>{"keep.txt", "new", "new/inner"}));
    EXPECT_EQ(AllEntries(B.working), AllEntries(A.working));

    // A removed share takes what it remembered of its folders with it.
    const std::string memory = A.AppData() + "/" + std::to_string(idA) + ".folders";
    EXPECT_TRUE(FileExists(memory));
    const ProcessResult r = Cli(A, {"share", "remove", std::to_string(idA)});
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_FALSE(FileExists(memory));
}

}  // namespace
}  // namespace quorvane::e2e
