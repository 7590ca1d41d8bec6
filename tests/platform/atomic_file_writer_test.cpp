/*
 * Opens a writer that asks for mode 0644, finds its temporary file in the folder while the write
 * is still open and checks that it has mode 0600, then commits and checks the mode and content
 * under the final name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace quorvane::platform {
namespace {

// A state file being written is private until complete, whatever mode it is to have then.
TEST(AtomicFileWriter, TheTemporaryFileIsPrivateUntilTheRename) {
    testing::TempFolder folder;
    const std::string path = folder / "state.ini";
    AtomicFileWriter writer(path, 0644);
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.Write("content"));
    int temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (!IsTemporaryName(entry.path().filename().string())) continue;
        ++temporaries;
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Without this count the loop could pass by finding no temporary file to check.
    EXPECT_EQ(temporaries, 1);
    ASSERT_TRUE(writer.Commit());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(testing::ReadFile(path), "content");
}

}  // namespace
}  // namespace quorvane::platform
