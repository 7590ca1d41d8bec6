/*
 * Saves folder names to disk, loads them back, and checks that a file which is not intact or not a
 * plain file loads as nothing. Each test has its own temporary folder, which SetUp installs as the
 * app data folder before any path is worked out from kId. Most tests go through Load and Save. The
 * damage tests also call Serialize and Parse directly, to build bytes with exactly one fault. A
 * failed Load still leaves a usable, empty memory that the next Save writes out.
 */
#include "sync/folder_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "core/app_data_folder.h"
#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

class FolderMemory : public ::testing::Test {
  protected:
    void SetUp() override { core::SetAppDataFolderOverride(m_dir.Path()); }
    void TearDown() override { core::SetAppDataFolderOverride(""); }
    // Call this only after SetUp: the path is worked out anew each time and follows the override
    // then in force.
    std::string Path() const { return *CFolderMemory::GetFilePath(kId); }

    static constexpr int kId = 4;
    TempFolder m_dir;
};

TEST_F(FolderMemory, SavedFoldersAreLoadedBackAndOnlyChangesAreWritten) {
    CFolderMemory memory;
    ASSERT_TRUE(memory.Load(kId, nullptr));  // no file yet: nothing remembered
    EXPECT_EQ(memory.Size(), 0u);
    memory.Remember("a");
    memory.Remember("a/b c");
    memory.Remember("ü/ß");
    memory.Remember("gone");
    // A name remembered and forgotten before the save leaves no trace in the file.
    memory.Forget("gone");
    ASSERT_TRUE(memory.Save(kId));
    EXPECT_EQ(Path(), m_dir.Path() + "/4.folders");
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CFolderMemory loaded;
    ASSERT_TRUE(loaded.Load(kId, nullptr));
    EXPECT_EQ(loaded.Folders(), (std::vector<std::string>{"a", "a/b c", "ü/ß"}));
    EXPECT_FALSE(loaded.IsChanged());
    // Nothing changed: nothing written (a file put there meanwhile stays).
    WriteFile(Path(), "not rewritten");
    // Save succeeds here without writing, so its result alone does not tell whether the file was
    // touched.
    ASSERT_TRUE(loaded.Save(kId));
    EXPECT_EQ(ReadFile(Path()), "not rewritten");
    loaded.Remember("a");
    EXPECT_FALSE(loaded.IsChanged());

    ASSERT_TRUE(CFolderMemory::DeleteFile(kId));
    EXPECT_FALSE(testing::FileExists(Path()));
    EXPECT_TRUE(CFolderMemory::DeleteFile(kId));  // already gone
}

// Every damaged file is no memory at all (never half of one), and is written anew by the next save.
TEST_F(FolderMemory, ADamagedFileIsAnEmptyMemory) {
    const std::string good = CFolderMemory::Serialize({"a", "b/c"});
    // A body with a checksum that fits it: only the body's own faults are left.
    const auto withChecksum = [](std::string body) {
        // crc32 with Z_NULL gives the starting value for the second call. The loop then appends
        // the result lowest byte first, so 0x11223344 becomes 44 33 22 11.
        const auto crc = static_cast<std::uint32_t>(::crc32(
            ::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
        return body;
    };
    const std::string goodBody = good.substr(0, good.size() - 4);
    // Proves the helper computes what Serialize does. Otherwise the cases built with it could fail
    // on the checksum and never reach the fault they are meant for.
    ASSERT_EQ(withChecksum(goodBody), good);
    std::string flipped = good;
    flipped[9] = static_cast<char>(flipped[9] ^ 1);
    // The first four cases leave the checksum missing or unfitting, the last four recompute it.
    // Strings holding \x00 pass their length, since the literal would otherwise end at the first
    // zero. The memory holds two folders, so a count of 3 is one too many; the last case supplies
    // a third length of 0x7FFFFFFF with no bytes behind it.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() - 1)},
        {"a name byte changed", flipped},
        {"bytes added", good + "x"},
        {"another format", withChecksum(std::string("\x11\xAA\x01\x00", 4) + goodBody.substr(4))},
        {"a later version", withChecksum(goodBody.substr(0, 2) + std::string("\x02\x00", 2) + goodBody.substr(4))},
        {"more folders counted than held",
         withChecksum(goodBody.substr(0, 4) + std::string("\x03\x00\x00\x00", 4) + goodBody.substr(8))},
        {"a length past the end", withChecksum(goodBody.substr(0, 4) + std::string("\x03\x00\x00\x00", 4) +
                                               goodBody.substr(8) + std::string("\xFF\xFF\xFF\x7F", 4))},
    };
    for (const auto& c : cases) {
        // Filled beforehand to show that a failing Parse empties the output rather than leaving
        // old names in it.
        std::vector<std::string> folders{"left over"};
        EXPECT_FALSE(CFolderMemory::Parse(c.bytes, folders)) << c.name;
        EXPECT_TRUE(folders.empty()) << c.name;
        WriteFile(Path(), c.bytes);
        CFolderMemory memory;
        EXPECT_FALSE(memory.Load(kId, nullptr)) << c.name;
        EXPECT_EQ(memory.Size(), 0u) << c.name;
        // The failed load counts as a change. Without that, Save would skip writing and the
        // damaged file would stay.
        EXPECT_TRUE(memory.IsChanged()) << c.name;
        ASSERT_TRUE(memory.Save(kId));
        std::vector<std::string> rewritten;
        EXPECT_TRUE(CFolderMemory::Parse(ReadFile(Path()), rewritten)) << c.name;
        EXPECT_TRUE(rewritten.empty()) << c.name;
    }
}

// Names that could lead a removal out of a share or to its root are damage, whatever the checksum.
TEST_F(FolderMemory, NamesThatAreNotPlainRelativePathsAreRefused) {
    for (const char* name : {"", "/etc", "a/", "a//b", "..", "a/../b", ".", "a/./b", "bad\xff"}) {
        std::vector<std::string> folders;
        // Serialize gives the bad name a fitting checksum, so the refusal comes from the name
        // check. One bad name refuses the whole file, "fine" included.
        EXPECT_FALSE(CFolderMemory::Parse(CFolderMemory::Serialize({"fine", name}), folders)) << name;
    }
    std::vector<std::string> folders;
    // Dots are refused only when they make up a whole path component; within a name or at its
    // start they are allowed.
    EXPECT_TRUE(CFolderMemory::Parse(CFolderMemory::Serialize({"fine", "a..b/.hidden"}), folders));
    EXPECT_EQ(folders, (std::vector<std::string>{"fine", "a..b/.hidden"}));
}

TEST_F(FolderMemory, ALinkInPlaceOfTheFileIsNotRead) {
    const std::string target = m_dir.Path() + "/elsewhere";
    // The target holds valid content, so only the link itself can make Load fail.
    WriteFile(target, CFolderMemory::Serialize({"a"}));
    ASSERT_EQ(::symlink(target.c_str(), Path().c_str()), 0);
    CFolderMemory memory;
    EXPECT_FALSE(memory.Load(kId, nullptr));
    EXPECT_EQ(memory.Size(), 0u);
}

}  // namespace
}  // namespace quorvane
