// Paths below a root: never resolved through a link or out of the root, with openat2 and with the
// level-by-level walk that serves kernels without it.
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace quorvane::platform {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Runs every test once with openat2 and once with the walk.
class BeneathTest : public ::testing::TestWithParam<bool> {
  protected:
    // Only out leads outside the root. The other three links, linkfile, linkdir and self, point to
    // places inside it, so refusing them shows that a link is refused for being a link, not for
    // where it ends.
    void SetUp() override {
        SetOpenat2Allowed(GetParam());
        WriteFile(m_temp / "root/a/b/file", "inside");
        WriteFile(m_temp / "outside/secret", "outside");
        ASSERT_EQ(::symlink("b/file", (m_temp / "root/a/linkfile").c_str()), 0);
        ASSERT_EQ(::symlink((m_temp / "root/a/b").c_str(), (m_temp / "root/a/linkdir").c_str()), 0);
        ASSERT_EQ(::symlink((m_temp / "root").c_str(), (m_temp / "root/self").c_str()), 0);
        ASSERT_EQ(::symlink((m_temp / "outside").c_str(), (m_temp / "root/out").c_str()), 0);
        m_root = OpenRoot(m_temp / "root");
        ASSERT_TRUE(m_root);
    }
    // The setting is not held by the fixture and would otherwise carry over into the tests that
    // follow a walk run.
    void TearDown() override { SetOpenat2Allowed(true); }

    // The errno of opening `relative` for reading, 0 when it opened.
    int OpenError(const std::string& relative) {
        // errno is read straight after the call, before anything else can change it; the
        // descriptor goes out of scope once the result is taken.
        const UniqueFd fd = OpenBeneath(m_root.Get(), relative, O_RDONLY);
        return fd ? 0 : errno;
    }

    // Declared before the root's descriptor and so destroyed after it.
    TempFolder m_temp;
    UniqueFd m_root;
};

TEST_P(BeneathTest, OpensOnlyWhatLiesBelowTheRootWithoutALink) {
    struct Case {
        std::string relative;
        int error;  // 0: opens
    };
    // A link gives ELOOP at whatever level it stands, and ".." or an absolute path gives EXDEV
    // even when the place it names is inside the root, as with "a/../a/b/file". The last two cases
    // are ordinary failures with no link involved.
    const Case cases[] = {
        {"a/b/file", 0},
        {"./a//b/file", 0},
        {"a/linkfile", ELOOP},      // a link at the last level
        {"a/linkdir/file", ELOOP},  // a link in the middle
        {"self/a/b/file", ELOOP},   // a folder that is a link to the root itself
        {"out/secret", ELOOP},
        {"a/../a/b/file", EXDEV},
        {"../outside/secret", EXDEV},
        {m_temp / "root/a/b/file", EXDEV},  // absolute
        {"a/missing/file", ENOENT},
        {"a/b/file/more", ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const int error = OpenError(c.relative);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        // Only the two refusals may count as crossing a link; success (0), ENOENT and ENOTDIR must
        // not, or a missing file would be taken for a link.
        EXPECT_EQ(CrossesLink(error), c.error == ELOOP || c.error == EXDEV);
    }
    const UniqueFd fd = OpenBeneath(m_root.Get(), "a/b/file", O_RDONLY);
    char buffer[16] = {};
    EXPECT_EQ(::read(fd.Get(), buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "inside");
}

TEST_P(BeneathTest, CreatesMissingFoldersButNeverThroughALink) {
    struct Case {
        std::string relative;
        int error;
        std::string madeFolder;  // below the temporary folder, when made
    };
    // The first case has to make two folders, the second finds its folder there, and "bare" has no
    // folder part, so its parent is the root itself. The refused cases have no made folder to
    // name.
    const Case cases[] = {
        {"new/deeper/file", 0, "root/new/deeper"},
        {"a/b/file", 0, "root/a/b"},
        {"bare", 0, "root"},
        {"out/file", ELOOP, ""},  // the folder itself is a link
        {"out/new/file", ELOOP, ""},
        {"self/new/file", ELOOP, ""},
        {"a/linkdir/new/file", ELOOP, ""},
        {"../outside/new/file", EXDEV, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const UniqueFd folder = OpenParentBeneath(m_root.Get(), c.relative, true);
        EXPECT_EQ(folder ? 0 : errno, c.error);
        if (!folder) continue;
        // The descriptor is the folder that holds the name.
        const std::string name(LastName(c.relative));
        const int fd = ::openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_TRUE(FileExists(m_temp / (c.madeFolder + "/" + name)));
    }
    // A refusal must leave nothing behind where the link leads: "out/new" would have appeared as
    // outside/new and "a/linkdir/new" as root/a/b/new. The target of "self/new" proves nothing
    // here, since the first case already made root/new.
    EXPECT_FALSE(FileExists(m_temp / "outside/new"));
    EXPECT_FALSE(FileExists(m_temp / "root/a/b/new"));
    struct stat st {};
    ASSERT_EQ(::stat((m_temp / "root/new/deeper").c_str(), &st), 0);
    // New folders get the usual mode, 0777 less the umask: with a umask of 022 that is 0755.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~ProcessUmask());
}

TEST_P(BeneathTest, RemovesEmptyFoldersDeepestFirstButNotTheRootNorThroughALink) {
    ASSERT_TRUE(CreateFolders(m_temp / "root/x/y/z"));
    ASSERT_TRUE(CreateFolders(m_temp / "outside/y"));
    WriteFile(m_temp / "root/keep/file", "stays");
    ASSERT_TRUE(CreateFolders(m_temp / "root/keep/empty"));

    // The last name is only a place holder and need not exist. With z removed y is empty, and then
    // x, so the whole chain goes.
    RemoveEmptyFoldersBeneath(m_root.Get(), "x/y/z/gone.txt");
    EXPECT_FALSE(FileExists(m_temp / "root/x"));
    // Removal climbs only as far as the first folder that still holds something: empty goes, keep
    // stays for its file.
    RemoveEmptyFoldersBeneath(m_root.Get(), "keep/empty/gone.txt");
    EXPECT_FALSE(FileExists(m_temp / "root/keep/empty"));
    EXPECT_TRUE(FileExists(m_temp / "root/keep/file"));
    // outside/y is empty too, so only the link on the way to it keeps it from being removed.
    RemoveEmptyFoldersBeneath(m_root.Get(), "out/y/gone.txt");
    EXPECT_TRUE(FileExists(m_temp / "outside/y"));
    RemoveEmptyFoldersBeneath(m_root.Get(), "gone.txt");
    EXPECT_TRUE(FileExists(m_temp / "root"));
}

TEST_P(BeneathTest, ReachesATreeDeeperThanAPathMayBe) {
    std::string deep;
    // Nine bytes a level over 600 levels exceed the 4,096 bytes Linux takes as one path, so the
    // path cannot be handed to a single system call whole.
    for (int level = 0; level < 600; ++level) deep += "level-00/";  // 5,400 bytes
    {
        // The inner scope drops this descriptor before the file is opened again, so the second
        // lookup starts from the root. The file is made relative to the folder, with a short name.
        const UniqueFd folder = OpenParentBeneath(m_root.Get(), deep + "file", true);
        ASSERT_TRUE(folder) << std::strerror(errno);
        const int fd = ::openat(folder.Get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_TRUE(OpenBeneath(m_root.Get(), deep + "file", O_RDONLY));
    // Too deep for a path: removed with a tool that works by descriptors.
    EXPECT_EQ(std::system(("rm -rf " + (m_temp / "root/level-00")).c_str()), 0);
}

// The parameter goes to SetOpenat2Allowed in SetUp: true runs as "Openat2", false as "Walk", so a
// failure names the way of resolving it came from.
INSTANTIATE_TEST_SUITE_P(Resolution, BeneathTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("Openat2") : std::string("Walk");
                         });

TEST(RootedPath, APlainPathIsItsFolderAndItsLastName) {
    const RootedPath nested("/home/user/file.txt");
    EXPECT_EQ(nested.root, "/home/user");
    EXPECT_EQ(nested.relative, "file.txt");
    EXPECT_EQ(nested.Full(), "/home/user/file.txt");
    // With no slash the root is empty, and Full must not put a slash in front, which would turn a
    // relative path into an absolute one.
    const RootedPath bare("file.txt");
    EXPECT_EQ(bare.root, "");
    EXPECT_EQ(bare.Full(), "file.txt");
    // The slash stays as the root here; an empty one would mean a relative path.
    EXPECT_EQ(RootedPath("/file.txt").root, "/");
    EXPECT_EQ(RootedPath("/share", "a/b.txt").Full(), "/share/a/b.txt");
}

}  // namespace
}  // namespace quorvane::platform
