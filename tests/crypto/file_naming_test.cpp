// Names between the folders, ignored names, backup copies and shortened paths.
#include "crypto/file_naming.h"

#include <sys/stat.h>

#include "crypto_test_util.h"

namespace quorvane {
namespace {

using namespace testing;

// The mapping fails as soon as ".encrypted" occurs anywhere in the path, so a working file with
// that text in a folder name has no exchange name either. An empty name is not refused.
TEST(FileNamingTest, EncryptedNames) {
    struct Case {
        std::string working;
        bool ok;
        std::string encrypted;
    };
    const std::vector<Case> cases = {
        {"a.txt", true, "a.txt.encrypted"},
        {"dir/sub/a", true, "dir/sub/a.encrypted"},
        {"", true, ".encrypted"},
        {"my.encrypted.notes/a.txt", false, ""},  // anywhere in the path, not only at its end
        {"a.encrypted", false, ""},
        {"a.ENCRYPTED", true, "a.ENCRYPTED.encrypted"},  // case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.working);
        std::string out = "untouched";
        EXPECT_EQ(GetEncryptedFileName(c.working, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.encrypted);
        }
    }
}

// The reverse mapping needs the suffix at the very end and in lower case, and cuts off its 10
// characters. A name that consists of the suffix alone gives an empty working name, which counts
// as success.
TEST(FileNamingTest, WorkingNames) {
    struct Case {
        std::string encrypted;
        bool ok;
        std::string working;
    };
    const std::vector<Case> cases = {
        {"a.txt.encrypted", true, "a.txt"},
        {"dir/a.encrypted", true, "dir/a"},
        {".encrypted", true, ""},
        {"a.txt.ENCRYPTED", false, ""},
        {"a.txt", false, ""},
        {"encrypted", false, ""},
        {"a.encrypted.txt", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encrypted);
        std::string out;
        EXPECT_EQ(GetWorkingFileName(out, c.encrypted), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.working);
        }
    }
}

TEST(FileNamingTest, NamesMapBothWays) {
    std::string encrypted, working;
    ASSERT_TRUE(GetEncryptedFileName("folder/report.docx", encrypted));
    ASSERT_TRUE(GetWorkingFileName(working, encrypted));
    EXPECT_EQ(working, "folder/report.docx");
}

// The comparison is exact and looks at the last part of the path: "dir/sub/Thumbs.db" is ignored,
// a file inside a folder called "Thumbs.db" is not. The exchange form with ".encrypted" does not
// count as ignored, unlike that of the cloud client names below.
TEST(FileNamingTest, IgnoredNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"desktop.ini", true},
        {"Thumbs.db", true},
        {".DS_Store", true},
        {"._.DS_Store", true},
        {"dir/sub/Thumbs.db", true},
        {"thumbs.db", false},
        {"Desktop.ini", false},
        {"Thumbs.db.encrypted", false},
        {"Thumbs.db/file", false},
        {"x.DS_Store", false},
        {"", false},
    };
    for (const auto& [name, ignored] : cases) EXPECT_EQ(IsIgnoredFileName(name), ignored) << name;
}

TEST(FileNamingTest, CloudClientNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        // Syncthing
        {".syncthing.report.docx.tmp", true},
        {".syncthing.report.docx.encrypted.tmp", true},  // a transfer into the exchange folder
        {"~syncthing~report.docx.tmp", true},
        {".stfolder", true},
        {".stignore", true},
        {".stversions", true},
        {"dir/.stversions", true},
        {".syncthing.report.docx", false},
        {"syncthing.a.tmp", false},
        {".Stfolder", false},  // case-sensitive
        {".stfolders", false},
        // Dropbox
        {".dropbox", true},
        {".dropbox.cache", true},
        {".dropbox.attr", false},
        {"my.dropbox", false},
        // Nextcloud and ownCloud
        {".sync_1a2b3c.db", true},
        {".sync_1a2b3c.db-wal", true},
        {".sync_1a2b3c.db-shm", true},
        {"._sync_1a2b3c.db", true},
        {".owncloudsync.log", true},
        {".report.docx.~1f2e3d", true},  // download temporary
        {".report.docx.encrypted.~ABC0", true},
        {".sync_notes.txt", false},
        {"sync_1a.db", false},
        {"report.docx.~1f", false},  // no leading dot
        {".report.docx.~", false},   // no hex digits
        {".report.docx.~12g", false},
        {"..~12", false},  // no name before ".~"
        // the exchange form of a cloud client's name is the cloud client's too
        {".stfolder.encrypted", true},
        {".dropbox.encrypted", true},
        {"dir/.stignore.encrypted", true},
        {"desktop.ini", false},
        {"report.docx", false},
        {"report.docx.encrypted", false},
        {".encrypted", false},
    };
    for (const auto& [name, cloud] : cases) EXPECT_EQ(IsCloudClientName(name), cloud) << name;
}

// A file is left out of both walks or of neither: otherwise the side that lists it would see its
// counterpart deleted (a decrypted copy the working walk never sees), or copy it again forever.
TEST(FileNamingTest, CloudClientNamesAreLeftOutOnBothSidesAlike) {
    // No expected answer is listed for these names. The test asks that a working name and its
    // exchange name get the same one, so a name can be added without deciding here which answer is
    // right.
    const std::vector<std::string> workingNames = {
        ".stfolder", ".stignore", ".stversions", ".syncthing.a.tmp", "~syncthing~a.tmp", ".dropbox", ".dropbox.cache",
        ".sync_x.db", ".sync_x.db-wal", "._sync_x.db", ".owncloudsync.log", ".a.~ff", ".a.~12AB",
        // names close to the table
        "a.tmp", ".syncthing", ".sync_", "x.db", ".~ff", "stfolder", "report.docx", ".a.~", ".hidden"};
    for (const auto& working : workingNames) {
        std::string exchange;
        ASSERT_TRUE(GetEncryptedFileName(working, exchange)) << working;
        EXPECT_EQ(IsCloudClientName(working), IsCloudClientName(exchange)) << working;
        EXPECT_EQ(IsLeftOutByWalks(working), IsCloudClientName(working) || IsIgnoredFileName(working)) << working;
    }
    // The cloud client's files of the exchange folder (not exchange names) are its own too.
    for (const std::string exchangeOnly : {".syncthing.a.docx.encrypted.tmp", "~syncthing~a.encrypted.tmp",
                                           ".a.docx.encrypted.~3c", ".sync_x.db-journal"}) {
        EXPECT_TRUE(IsCloudClientName(exchangeOnly)) << exchangeOnly;
    }
}

// Three reasons lead to the same answer: an ignored name, a cloud client's name, and the ".~qrv-"
// form ending in ".tmp", which the cases above do not cover.
TEST(FileNamingTest, LeftOutByWalks) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"desktop.ini", true},         {"a/Thumbs.db", true},  {".stignore", true},
        {".~qrv-a-b-1-2-3.tmp", true}, {"report.docx", false}, {"Thumbs.db.encrypted", false},
    };
    for (const auto& [name, out] : cases) EXPECT_EQ(IsLeftOutByWalks(name), out) << name;
}

// tm_year counts from 1900 and tm_mon from 0, so the month value 2 is stamped as 03. A fixed time
// lets the tests write the backup names out in full.
std::tm StampTime() {
    std::tm t{};
    t.tm_year = 2013 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 20;
    t.tm_min = 42;
    t.tm_sec = 42;
    return t;
}

// The expected names come about in steps: a trailing ".encrypted" is set aside if something stands
// before it, then the stamp goes before the last dot after the last slash, or at the end if there
// is none. So "/w/name.ext.encrypted" splits into "/w/name", ".ext" and ".encrypted". Dots in
// folder names like "My.Docs" do not count, and for ".gitignore" the stamp lands at the very
// front.
TEST(BackupNameTest, StampGoesBeforeTheExtensionOfTheFilesOwnName) {
    const std::string s = "-2013-03-04_20-42-42";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.docx", "report" + s + ".docx"},
        {"report.docx.encrypted", "report" + s + ".docx.encrypted"},
        {"README", "README" + s},
        {"/home/me/My.Docs/README", "/home/me/My.Docs/README" + s},
        {"/home/me/My.Docs/README.encrypted", "/home/me/My.Docs/README" + s + ".encrypted"},
        {"/w/.gitignore", "/w/" + s + ".gitignore"},
        {".gitignore", s + ".gitignore"},
        {"/w/name.ext.encrypted", "/w/name" + s + ".ext.encrypted"},
        {"/w/archive.tar.gz", "/w/archive.tar" + s + ".gz"},
        {"/w/a.encrypted", "/w/a" + s + ".encrypted"},
        {"/w.x/.encrypted", "/w.x/" + s + ".encrypted"},
        {".encrypted", s + ".encrypted"},  // too short to count as a suffix: its dot starts an extension
        {"/w/trailing.", "/w/trailing" + s + "."},
    };
    for (const auto& [path, backup] : cases) EXPECT_EQ(MakeBackupPath(path, StampTime()), backup) << path;
}

// All fields but the year have one digit, so a missing leading zero anywhere changes the name.
// Fixed widths also keep backups in order of time when they are sorted by name.
TEST(BackupNameTest, PadsEveryFieldOfTheStamp) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(MakeBackupPath("a.txt", t), "a-2024-01-02_03-04-05.txt");
}

class CreateBakFileTest : public ::testing::Test {
  protected:
    // Declared first because log and file are initialized from it, and members are built in the
    // order of their declaration.
    TempFolder folder;
    LogCapture log{folder};
    std::string file = folder / "My.Docs/report.docx";
};

TEST_F(CreateBakFileTest, CopiesContentModeAndTimeAndLeavesTheFile) {
    WriteFile(file, "report content");
    ::chmod(file.c_str(), 0640);
    SetMtime(file, 130000000000001234ULL);
    std::string backup;
    ASSERT_TRUE(CreateBakFile(file, StampTime(), &backup));
    EXPECT_EQ(backup, folder / "My.Docs/report-2013-03-04_20-42-42.docx");
    EXPECT_EQ(ReadFile(backup), "report content");
    EXPECT_EQ(GetMtime(backup), 130000000000001234ULL);
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFile(file), "report content");
    EXPECT_FALSE(HasTemporaryFile(folder / "My.Docs"));
}

TEST_F(CreateBakFileTest, UsesTheLocalTimeNow) {
    WriteFile(file, "x");
    const std::time_t before = std::time(nullptr);
    std::string backup;
    ASSERT_TRUE(CreateBakFile(file, &backup));
    const std::time_t after = std::time(nullptr);
    bool matches = false;
    // The second may change while the backup is made, so a name made from any second between
    // before and after is accepted.
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        matches = matches || backup == MakeBackupPath(file, local);
    }
    EXPECT_TRUE(matches) << backup;
}

TEST_F(CreateBakFileTest, NeverOverwritesAnExistingBackup) {
    WriteFile(file, "first");
    std::string backup;
    ASSERT_TRUE(CreateBakFile(file, StampTime(), &backup));
    WriteFile(file, "second");
    std::string again;
    // The same stamp leads to the same name, so the second call meets the first backup. It must
    // fail and still report the path it tried.
    EXPECT_FALSE(CreateBakFile(file, StampTime(), &again));
    EXPECT_EQ(again, backup);
    EXPECT_EQ(ReadFile(backup), "first");
    EXPECT_TRUE(log.Contains("CreateBakFile: cannot create backup of " + file + " to " + backup));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "Cannot create backup file (" + backup + ") of " + file);
    EXPECT_FALSE(HasTemporaryFile(folder / "My.Docs"));
}

TEST_F(CreateBakFileTest, NeverReplacesALinkOrFolderAtTheBackupName) {
    WriteFile(file, "content");
    WriteFile(folder / "target", "target");
    const std::string backup = MakeBackupPath(file, StampTime());
    // A write through this link would change "target", and a plain rename would replace the link.
    // The checks below look for both.
    ASSERT_EQ(::symlink((folder / "target").c_str(), backup.c_str()), 0);
    EXPECT_FALSE(CreateBakFile(file, StampTime(), nullptr));
    EXPECT_EQ(ReadFile(folder / "target"), "target");
    EXPECT_TRUE(platform::StatPath(backup)->isSymlink);
}

TEST_F(CreateBakFileTest, MissingFileFailsAndTellsTheUser) {
    EXPECT_FALSE(CreateBakFile(file, StampTime(), nullptr));
    EXPECT_EQ(log.Messages().size(), 1u);
    EXPECT_FALSE(FileExists(MakeBackupPath(file, StampTime())));
}

// The rule behind the results: a path that fits is unchanged; otherwise "..." goes before the
// longest tail that starts at a slash and fits; if none fits, before the last max - 3 characters.
// In the first case "/Projects/report.docx" has 21 characters and makes 24 with the dots, while
// the next longer tail would make 34, over the limit of 30. With a limit below 3 the dots
// themselves are cut.
TEST(ShortenPathTest, Cases) {
    struct Case {
        std::string path;
        std::size_t max;
        std::string result;
    };
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    const std::vector<Case> cases = {
        {"/Users/someone/Documents/Projects/report.docx", 30, ".../Projects/report.docx"},
        {forty, 30, "..." + forty.substr(13)},
        {"/short/path", 30, "/short/path"},
        {std::string(30, 'x'), 30, std::string(30, 'x')},
        {"/a/" + std::string(40, 'n'), 30, "..." + std::string(27, 'n')},  // no tail fits
        {"/folder/" + std::string(26, 'n'), 30, ".../" + std::string(26, 'n')},
        {"/folder/" + std::string(27, 'n'), 30, "..." + std::string(27, 'n')},
        {"/x/yy/zzz", 8, ".../zzz"},
        {"/x/yy/zzz", 3, "..."},
        {"/x/yy/zzz", 2, ".."},
        // characters are code points: never cut inside a UTF-8 sequence
        {"/f\xC3\xA4hre/\xC3\xA4\xC3\xB6\xC3\xBC.txt", 12, ".../\xC3\xA4\xC3\xB6\xC3\xBC.txt"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC", 5, "...\xC3\xB6\xC3\xBC"},
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 3, "\xC3\xA4\xC3\xB6\xC3\xBC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string shortened = ShortenPath(c.path, c.max);
        EXPECT_EQ(shortened, c.result);
        // Counts code points, not bytes: three two-byte letters fill a limit of 3 exactly.
        EXPECT_LE(core::CodePointCount(shortened), c.max);
    }
}

// Names that Windows takes for one fold to the same text.
TEST(WindowsNames, CaseIsFoldedAsWindowsComparesNames) {
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"Report.TXT", "report.txt", true},
        {"Docs/A.txt", "docs/a.txt", true},
        {"Ärger Öl Ü", "ärger öl ü", true},
        {"ŠĀĶĻŅŽ", "šāķļņž", true},  // Baltic
        {"ĹŁŃŸ", "ĺłńÿ", true},
        {"ΣΩ ПЖ ЁЂ", "σω пж ёђ", true},
        {"ß", "ss", false},
        {"a", "b", false},
        {"×", "÷", false},
        {"日本", "日本", true},
    };
    for (const auto& c : cases) {
        // Folding goes one character for one, so "ß" does not become "ss". The pair "×" and "÷"
        // sits 32 code points apart, like the upper and lower case letters around it, and would be
        // folded wrongly by a rule that just adds 32.
        EXPECT_EQ(FoldCaseForWindows(c.a) == FoldCaseForWindows(c.b), c.same) << c.a << " / " << c.b;
    }
    // Pins the direction, which comparing two folded names cannot show: the result is lower case.
    EXPECT_EQ(FoldCaseForWindows("Ärger"), "ärger");
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Files whose exchange path a Windows computer of the share could not store: each with its reason.
TEST(WindowsNames, ThePathsWindowsCannotStoreAreTold) {
    // Each path is judged with its exchange suffix, so ".encrypted" adds 10 to the length: 190
    // characters make 200 and pass, 191 make 201. In the case with a slash, 95 + 1 + 95 + 10 is
    // 201 too, so the length is that of the whole path. Device names match in either case, as a
    // folder or before an extension, but "com10" and "auxiliary" are not among them.
    const struct {
        std::string path;
        const char* reason;  // a piece of the reason, or null when Windows can store the path
    } cases[] = {
        {"notes/report.txt", nullptr},
        {"a:b.txt", "character ':'"},
        {"what?.txt", "character '?'"},
        {"x\\y.txt", "character '\\'"},
        {"quote\".txt", "character '\"'"},
        {"tab\there.txt", "control character"},
        {"folder./a.txt", "ends in a dot"},
        {"folder /a.txt", "ends in a dot or a blank"},
        {"report.", "ends in a dot"},  // its exchange name does not, but Windows decrypts it as "report"
        {"notes/draft ", "ends in a dot or a blank"},
        {"notes/.hidden", nullptr},
        {"aux.txt", "reserves for a device"},
        {"docs/Com1/a.txt", "reserves for a device"},
        {"LPT9", "reserves for a device"},
        {"com10.txt", nullptr},
        {"auxiliary.txt", nullptr},
        {std::string(190, 'a'), nullptr},  // 200 characters with ".encrypted"
        {std::string(191, 'a'), "longer than 200 characters"},
        {std::string(95, 'a') + "/" + std::string(95, 'b'), "longer than 200 characters"},
        {"Grüße/" + std::string(180, 'x'), nullptr},  // counted in characters, not bytes
    };
    for (const auto& c : cases) {
        const auto problem = WindowsNameProblem(c.path);
        if (c.reason == nullptr) {
            EXPECT_FALSE(problem) << c.path << ": " << problem.value_or("");
        } else {
            ASSERT_TRUE(problem) << c.path;
            EXPECT_NE(problem->find(c.reason), std::string::npos) << c.path << ": " << *problem;
        }
    }
}

}  // namespace
}  // namespace quorvane
