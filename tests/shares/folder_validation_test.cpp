#include "shares/folder_validation.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "folder_marks_support.h"
#include "platform/app_paths.h"
#include "platform/folder_metadata.h"
#include "platform/isolated_child.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::FileExists;
using quorvane::testing::InstalledFolderIcons;
using quorvane::testing::ReadFile;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempFolder;
using quorvane::testing::WriteFile;

TEST(ArePathsDisjointTest, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool disjoint;
    };
    const Case cases[] = {
        {"", "/tmp/a", false},            // no first path
        {"/tmp/A", "/tmp/a", false},      // same folder, other case
        {"/tmp/a", "/tmp/a/", false},     // a trailing separator names the same folder
        {"/tmp/A", "/tmp/a/B", false},    // inside, other case
        {"/tmp/a/B/c", "/TMP/A", false},  // inside, the longer one first
        {"/tmp/A", "/tmp/AB", true},      // a longer name, not a subfolder
        {"/tmp/AB", "/tmp/A", true},     {"/tmp/a/", "/tmp/a/b", false}, {"/tmp/a", "/tmp/b", true},
        {"/", "/tmp/a", false},  // the root holds everything
        {"/tmp/a", "/", false},          {"/tmp/a", "", false},          {"/home/me/Docs", "/home/me/Docs2/x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArePathsDisjoint(c.a, c.b), c.disjoint) << "'" << c.a << "' and '" << c.b << "'";
    }
}

TEST(IsExchangeFolderNameTest, Table) {
    struct Case {
        const char* name;
        bool exchange;
    };
    const Case cases[] = {
        {"Plans.exchange", true},   {".exchange", true},  {"/home/me/Dropbox/Plans.exchange", true},
        {"a.txt.encrypted", true},  {".encrypted", true}, {"Plans.Exchange", false},  // with regard to case
        {"exchange", false},        {"encrypted", false}, {"Plans.exchange/", false},
        {"Plans.exchanges", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsExchangeFolderName(c.name), c.exchange) << c.name;
}

TEST(FindExchangeFoldersTest, CountsFolderMatchesNestedFirst) {
    TempFolder temp;
    // Two folders.
    fs::create_directories(temp / "two/A.exchange");
    fs::create_directories(temp / "two/B.exchange");
    EXPECT_EQ(FindExchangeFolders(temp / "two").count, 2);

    // One folder, any case; files, links and folders below other names do not count.
    fs::create_directories(temp / "one/Plans.EXCHANGE");
    WriteFile(temp / "one/C.exchange", "a file");
    fs::create_directories(temp / "one/other/Deep.exchange");
    fs::create_directory_symlink(temp / "two/A.exchange", temp / "one/Link.exchange");
    auto found = FindExchangeFolders(temp / "one");
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.lastPath, temp / "one/Plans.EXCHANGE");
    // A given folder ending with '/' gets no doubled separator.
    EXPECT_EQ(FindExchangeFolders(temp.Path() + "/one/").lastPath, temp / "one/Plans.EXCHANGE");

    // Nested: the inner one is found before its parent, so the parent is the last one.
    fs::create_directories(temp / "nested/Outer.exchange/Inner.exchange");
    found = FindExchangeFolders(temp / "nested");
    EXPECT_EQ(found.count, 2);
    EXPECT_EQ(found.lastPath, temp / "nested/Outer.exchange");

    found = FindExchangeFolders(temp / "missing");
    EXPECT_EQ(found.count, 0);
    EXPECT_EQ(found.lastPath, "");
}

TEST(CounterpartNamingTest, Table) {
    struct Case {
        const char* first;
        bool firstIsExchange;
        const char* location;
        const char* working;
        const char* exchange;
    };
    const Case cases[] = {
        {"/media/e/Dropbox/Plans.exchange", true, "/home/me/Work", "/home/me/Work/Plans",
         "/media/e/Dropbox/Plans.exchange"},
        {"/home/me/Plans", false, "/home/me/Dropbox", "/home/me/Plans", "/home/me/Dropbox/Plans.exchange"},
        {"/media/e/Dropbox/Plans.exchange", true, "/", "/Plans", "/media/e/Dropbox/Plans.exchange"},
        {"/home/me/Plans", false, "/mnt/usb/", "/home/me/Plans", "/mnt/usb/Plans.exchange"},
        // Cut at the first ".exchange", with regard to case.
        {"/d/A.exchange.old.exchange", true, "/w", "/w/A", "/d/A.exchange.old.exchange"},
        {"/d/Plans.EXCHANGE", true, "/w", "/w/Plans.EXCHANGE", "/d/Plans.EXCHANGE"},
        {"/d/Plans.exchange/", true, "/w", "/w/Plans", "/d/Plans.exchange/"},
        {"Plans", false, "/d", "Plans", "/d/Plans.exchange"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(GetSharedFolderPath(c.first, c.firstIsExchange, c.location), c.working);
        EXPECT_EQ(GetExchangeFolderPath(c.first, c.firstIsExchange, c.location), c.exchange);
    }
}

// Points HOME at a temporary folder for the test and puts it back afterwards.
class CloudSyncFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Save("HOME", &m_home);
        Save("XDG_CONFIG_HOME", &m_config);
        ::setenv("HOME", m_temp.Path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        Restore("HOME", m_home);
        Restore("XDG_CONFIG_HOME", m_config);
    }
    static void Save(const char* name, std::optional<std::string>* out) {
        if (const char* value = std::getenv(name)) *out = value;
    }
    static void Restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    TempFolder m_temp;
    std::optional<std::string> m_home;
    std::optional<std::string> m_config;
};

TEST_F(CloudSyncFolderTest, FirstExistingFolderInOrder) {
    EXPECT_EQ(GetCloudSyncFolder(), std::nullopt);
    // Each step adds a folder that comes earlier in the order than the ones before it.
    const std::vector<std::string> steps = {"Sync", "Nextcloud", "Dropbox", "Documents/Google Drive",
                                            "Documents/Dropbox"};
    for (const std::string& folder : steps) {
        fs::create_directories(m_temp / folder);
        EXPECT_EQ(GetCloudSyncFolder(), m_temp / folder);
    }
    // A file of that name is not a folder.
    TempFolder other;
    ::setenv("HOME", other.Path().c_str(), 1);
    WriteFile(other / "Documents/Dropbox", "x");
    fs::create_directories(other / "Sync");
    EXPECT_EQ(GetCloudSyncFolder(), other / "Sync");
}

TEST(FolderIconFileTest, FoundInTheFirstDataFolderThatHoldsIt) {
    InstalledFolderIcons first;
    TempFolder empty;
    InstalledFolderIcons second;
    // Relative and empty entries are ignored, as the XDG rules say.
    const std::string dirs = "relative/share::" + empty.Path() + ":" + first.DataFolder() + ":" + second.DataFolder();
    ScopedEnv dataDirs("XDG_DATA_DIRS", dirs);
    EXPECT_EQ(FolderIconFile(kMarkWorkingFolder), first.WorkingIcon());
    EXPECT_EQ(FolderIconFile(kMarkExchangeFolder), first.ExchangeIcon());
    EXPECT_EQ(FolderIconFile(3), std::nullopt);

    fs::remove(first.WorkingIcon());
    EXPECT_EQ(FolderIconFile(kMarkWorkingFolder), second.WorkingIcon());
    ScopedEnv none("XDG_DATA_DIRS", empty.Path());
    EXPECT_EQ(FolderIconFile(kMarkWorkingFolder), std::nullopt);
}

// Marking goes into the desktop's metadata, never into the folders themselves: a "desktop.ini"
// there (the user's own, or one a Windows computer put into the exchange folder) stays as it is.
TEST(FolderMarkTest, MarkSetsTheFolderIconAndUnmarkTakesOnlyOursAway) {
    InstalledFolderIcons icons;
    QUORVANE_REQUIRE_FOLDER_METADATA();
    TempFolder temp;
    fs::create_directories(temp / "work");
    fs::create_directories(temp / "exchange");
    fs::create_directories(temp / "own");
    WriteFile(temp / "work/desktop.ini", "[.ShellClassInfo]\r\nIconResource=mine.ico,0\r\n");

    EXPECT_TRUE(MarkFolder(temp / "work", kMarkWorkingFolder));
    EXPECT_TRUE(MarkFolder(temp / "exchange", kMarkExchangeFolder));
    EXPECT_EQ(platform::GetFolderCustomIcon(temp / "work"), icons.WorkingIcon());
    EXPECT_EQ(platform::GetFolderCustomIcon(temp / "exchange"), icons.ExchangeIcon());
    EXPECT_EQ(ReadFile(temp / "work/desktop.ini"), "[.ShellClassInfo]\r\nIconResource=mine.ico,0\r\n");
    EXPECT_TRUE(fs::is_empty(temp / "exchange"));
    EXPECT_FALSE(MarkFolder(temp / "missing", kMarkWorkingFolder));
    EXPECT_FALSE(MarkFolder(temp / "work", 3));

    EXPECT_TRUE(UnmarkFolder(temp / "work"));
    EXPECT_TRUE(UnmarkFolder(temp / "exchange"));
    EXPECT_EQ(platform::GetFolderCustomIcon(temp / "work"), std::nullopt);
    EXPECT_EQ(platform::GetFolderCustomIcon(temp / "exchange"), std::nullopt);
    EXPECT_EQ(ReadFile(temp / "work/desktop.ini"), "[.ShellClassInfo]\r\nIconResource=mine.ico,0\r\n");
    EXPECT_FALSE(UnmarkFolder(temp / "work"));  // nothing left to take away

    // A custom icon the user chose is not ours to remove.
    WriteFile(temp / "mine.svg", "<svg/>");
    ASSERT_TRUE(platform::SetFolderCustomIcon(temp / "own", temp / "mine.svg"));
    EXPECT_FALSE(UnmarkFolder(temp / "own"));
    EXPECT_EQ(platform::GetFolderCustomIcon(temp / "own"), temp / "mine.svg");
}

// Without a session bus (a server) marking does nothing, starts no bus and writes nothing.
TEST(FolderMarkTest, WithoutASessionBusNothingHappens) {
    InstalledFolderIcons icons;
    TempFolder temp;
    fs::create_directories(temp / "work");
    TempFolder runtime;  // a runtime folder without a "bus" socket
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.Path());
    EXPECT_FALSE(platform::HasSessionBus());
    EXPECT_FALSE(MarkFolder(temp / "work", kMarkWorkingFolder));
    EXPECT_FALSE(UnmarkFolder(temp / "work"));
    EXPECT_TRUE(fs::is_empty(temp / "work"));
    EXPECT_TRUE(fs::is_empty(runtime.Path()));
}

class CheckNewPairFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(m_temp / "work");
        fs::create_directories(m_temp / "cloud/Plans.exchange");
        fs::create_directories(m_temp / "docs");
    }
    std::string P(const std::string& rel) const { return m_temp / rel; }

    TempFolder m_temp;
};

TEST_F(CheckNewPairFoldersTest, CodesInOrder) {
    const std::vector<ShareFolders> existing = {{P("docs"), P("cloud/Docs.exchange")}};
    struct Case {
        std::string first;
        std::optional<std::string> second;
        int code;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, kFolderNotAvailable},
        {"/", std::nullopt, kFolderIsRoot},
        {"/a", std::nullopt, kFolderIsRoot},
        {"/ab", std::nullopt, kFolderIsRoot},
        {"/abc", std::nullopt, kFolderNotWatchable},  // past the length test; it does not exist
        {P("work"), std::string("/"), kFolderIsRoot},
        {P("work"), std::string("/ab"), kFolderIsRoot},
        {P("work"), P("WORK/Sub"), kFoldersOverlap},  // without regard to case
        {P("work/sub"), P("work"), kFoldersOverlap},
        {P("work"), P("work"), kFoldersOverlap},
        {P("docs/Sub"), std::nullopt, kFoldersOverlap},  // inside an existing share
        {P("work"), P("cloud/Docs.exchange/x"), kFoldersOverlap},
        {P("work"), P("Docs"), kFoldersOverlap},  // the existing working folder, other case
        {P("work"), std::nullopt, kFoldersFit},
        {P("work"), P("cloud/Plans.exchange"), kFoldersFit},
        {P("wor"), P("work"), kFolderNotWatchable},  // "wor" is not "work": the missing first fails the watch test
        {P("work"), P("missing/parent/Plans.exchange"), kFolderNotAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second.value_or("(none)"));
        EXPECT_EQ(CheckNewPairFolders(c.first, c.second, existing), c.code);
    }
    EXPECT_FALSE(fs::exists(P("missing")));
    // The length test comes before the walk over existing shares.
    EXPECT_EQ(CheckNewPairFolders("/", std::nullopt, {{"/", "/x"}}), kFolderIsRoot);
}

// Every refusal says which folder (working or exchange) and why, in the words a message shows.
TEST_F(CheckNewPairFoldersTest, EveryRefusalNamesTheFolderAndTheReason) {
    const std::vector<ShareFolders> existing = {{P("docs"), P("cloud/Docs.exchange")}};
    WriteFile(P("cloud/File.exchange"), "x");
    WriteFile(P("mine/sub/notes.txt"), "x");
    struct Case {
        std::string working;
        std::optional<std::string> exchange;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {P("work"), P("missing/parent/Plans.exchange"), kFolderNotAvailable,
         "cannot use " + P("missing/parent/Plans.exchange") +
             " as the exchange folder: it does not exist, nor does the folder " + P("missing/parent") +
             " that would hold it"},
        {"/", std::nullopt, kFolderIsRoot,
         "cannot use / as the working folder: it is the root folder, which holds the whole system"},
        {P("work"), std::string("/ab"), kFolderIsRoot,
         "cannot use /ab as the exchange folder: a path of 3 characters or fewer names a whole disk rather than one "
         "folder"},
        {P("work"), P("work/Sub"), kFoldersOverlap,
         "cannot use " + P("work/Sub") + " as the exchange folder: it lies inside the working folder " + P("work")},
        {P("work/sub"), P("work"), kFoldersOverlap,
         "cannot use " + P("work") + " as the exchange folder: it holds the working folder " + P("work/sub")},
        {P("work"), P("work/"), kFoldersOverlap,
         "cannot use " + P("work/") + " as the exchange folder: it is the same folder as the working folder " +
             P("work")},
        {P("docs/Sub"), std::nullopt, kFoldersOverlap,
         "cannot use " + P("docs/Sub") + " as the working folder: it lies inside the working folder of another share " +
             P("docs")},
        {P("work"), P("cloud/Docs.exchange/x"), kFoldersOverlap,
         "cannot use " + P("cloud/Docs.exchange/x") +
             " as the exchange folder: it lies inside the exchange folder of another share " +
             P("cloud/Docs.exchange")},
        {P("cloud"), P("elsewhere.exchange"), kFoldersOverlap,
         "cannot use " + P("cloud") + " as the working folder: it holds the exchange folder of another share " +
             P("cloud/Docs.exchange")},
        {P("wor"), P("work"), kFolderNotWatchable,
         "cannot use " + P("wor") + " as the working folder: it does not exist"},
        {P("work"), P("cloud/File.exchange"), kFolderNotWatchable,
         "cannot use " + P("cloud/File.exchange") + " as the exchange folder: it is not a folder"},
        {P("work"), P("mine"), kFolderHoldsOtherFiles,
         "cannot use " + P("mine") +
             " as the exchange folder: it holds sub/notes.txt, which is not encrypted: an existing folder serves as "
             "an exchange folder only when it is empty or holds nothing but encrypted files (\".encrypted\"), since "
             "every other file in it would be reported as not encrypted and no other computer would look there for "
             "new files. Pick an empty folder or one whose name ends with \".exchange\", such as " +
             P("mine/work.exchange")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.working + " / " + c.exchange.value_or("(none)"));
        const int code = CheckNewPairFolders(c.working, c.exchange, existing);
        ASSERT_EQ(code, c.code);
        EXPECT_EQ(FolderProblemText(
                      ExplainFolderCheck(code, c.working, c.exchange, existing, "working folder", "exchange folder")),
                  c.text);
    }
}

// An existing folder becomes an exchange folder only when it is empty, is named as one, or holds
// nothing but encrypted files: a whole cloud folder with the user's other files is refused.
TEST_F(CheckNewPairFoldersTest, ExistingExchangeFolderHoldsOnlyEncryptedFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string firstOther;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"empty", {}, ""},
        {"encrypted files, in sub-folders too", {"a.txt.encrypted", "sub/deep/b.pdf.encrypted"}, ""},
        {"names the walks leave out",
         {"a.encrypted", ".~qrv-1-2.tmp", "desktop.ini", ".DS_Store", ".dropbox", ".dropbox.cache/x/plain.txt",
          ".stfolder/plain"},
         ""},
        {"a plain file", {"a.encrypted", "notes.txt"}, "notes.txt"},
        {"a plain file deep down", {"sub/a.encrypted", "sub/deep/photo.jpg"}, "sub/deep/photo.jpg"},
        {"the ending alone is no name", {".encrypted"}, ".encrypted"},
        {"the ending in another case", {"a.ENCRYPTED"}, "a.ENCRYPTED"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = P("cloud/Case " + std::to_string(++n));
        fs::create_directories(folder);
        for (const auto& file : c.files) WriteFile(folder + "/" + file, "x");
        const ExchangeContents contents = CheckExchangeContents(folder);
        EXPECT_EQ(contents.onlyEncrypted, c.firstOther.empty());
        EXPECT_EQ(contents.firstOther, c.firstOther);
        const int expected = c.firstOther.empty() ? kFoldersFit : kFolderHoldsOtherFiles;
        EXPECT_EQ(CheckNewPairFolders(P("work"), folder, {}), expected);
        // Picked first in the dialog, the folder is the exchange folder by itself.
        EXPECT_EQ(CheckNewPairFolders(folder, std::nullopt, {}, true), expected);
        // As a working folder, what it holds does not matter.
        EXPECT_EQ(CheckNewPairFolders(folder, std::nullopt, {}), kFoldersFit);
    }
    // Named as an exchange folder, a folder is taken whatever it holds (an older share's leftovers).
    WriteFile(P("cloud/Plans.exchange/notes.txt"), "x");
    EXPECT_EQ(CheckNewPairFolders(P("work"), P("cloud/Plans.exchange"), {}), kFoldersFit);
    // A link is not followed, and is not an encrypted file.
    fs::create_directories(P("linked"));
    fs::create_directory_symlink(P("work"), P("linked/elsewhere"));
    EXPECT_EQ(CheckExchangeContents(P("linked")).firstOther, "elsewhere");
    EXPECT_EQ(CheckNewPairFolders(P("docs"), P("linked"), {}), kFolderHoldsOtherFiles);
}

TEST_F(CheckNewPairFoldersTest, MissingSecondFolderIsCreatedAndKept) {
    EXPECT_EQ(CheckNewPairFolders(P("work"), P("cloud/Work.exchange"), {}), kFoldersFit);
    EXPECT_TRUE(fs::is_directory(P("cloud/Work.exchange")));
    // A second call finds it there and keeps it too.
    EXPECT_EQ(CheckNewPairFolders(P("work"), P("cloud/Work.exchange"), {}), kFoldersFit);
    EXPECT_TRUE(fs::is_directory(P("cloud/Work.exchange")));
    // A file in its place is not a folder to watch, and is left alone.
    WriteFile(P("cloud/File.exchange"), "x");
    EXPECT_EQ(CheckNewPairFolders(P("work"), P("cloud/File.exchange"), {}), kFolderNotWatchable);
    EXPECT_EQ(ReadFile(P("cloud/File.exchange")), "x");
}

// Gives up the rights that let root read any folder, so that mode bits count.
bool DropReadAnyFolderRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1U << cap);
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(CheckNewPairFoldersTest, CreatedSecondFolderThatCannotBeWatchedIsRemoved) {
    const int code = quorvane::testing::RunIsolated([this] {
        if (!DropReadAnyFolderRights()) return quorvane::testing::kCannotIsolate;
        ::umask(0777);  // the created folder may not be read, so it cannot be watched
        if (CheckNewPairFolders(P("work"), P("cloud/New.exchange"), {}) != kFolderNotWatchable) return 1;
        if (fs::exists(P("cloud/New.exchange"))) return 2;
        return 0;
    });
    if (code == quorvane::testing::kCannotIsolate) GTEST_SKIP() << "cannot give up rights here";
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quorvane
