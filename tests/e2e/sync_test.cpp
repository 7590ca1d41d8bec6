// Files travelling between two computers: a first synchronisation, edits, renames and deletions
// both ways, edits on both sides, and the names users give their files.
#include <stdio.h>

#include <regex>

#include "e2e_support.h"
#include "platform/file_system.h"
#include "platform/file_time.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

using SyncTest = TwoComputers;

// The first round starts from a tree that exists on A alone; the second starts with both sides
// equal and must leave them so. Later checks compare against snapshots taken in between, so the
// order of snapshots and syncs matters.
TEST_F(SyncTest, ATreeWithEmptyFilesAndABigFileAppearsOnTheOtherComputer) {
    WriteFile(A.W("report.txt"), "quarterly report\n");
    WriteFile(A.W("docs/notes.md"), MakeContent("notes", 5000));
    WriteFile(A.W("docs/sub/deeper/plan.txt"), MakeContent("plan", 70000));
    WriteFile(A.W("empty.txt"), "");
    WriteFile(A.W("docs/sub/empty"), "");
    // 100ull << 20 is 104857600 bytes, 100 MiB.
    WriteBigFile(A.W("media/big.bin"), "big", 100ull << 20);
    ShiftMtime(A.W("report.txt"), -86400 * 400);  // an old file keeps its old time
    // Times far from now: the oldest a zip archive holds, and late this century.
    WriteFile(A.W("times/1980.txt"), "from an old archive");
    // 315532800 seconds is the start of 1980 in UTC. The fraction is a whole number of 100 ns
    // steps and isn't zero, so dropping the part below a second would change the time.
    testing::SetMtime(A.W("times/1980.txt"), platform::ToFileTime(timespec{315532800, 123456700}));
    WriteFile(A.W("times/2090.txt"), "far ahead");
    // 3786825600 is above 2147483647, the largest signed 32-bit number, so this time survives only
    // where seconds are kept in a wider type.
    testing::SetMtime(A.W("times/2090.txt"), platform::ToFileTime(timespec{3786825600, 987654300}));

    // A fatal assertion inside a helper returns from the helper alone. This wrapper ends the test
    // as well, so the checks below don't run on a share that was only half set up.
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());
    const Tree tree = Snapshot(A.working);
    // Only files are counted: two under docs/sub, one more in docs, one in media, two in times and
    // two at the top make 8. The folders themselves add nothing.
    EXPECT_EQ(tree.size(), 8u) << Describe(tree);

    // The exchange folders hold the same names with ".encrypted", and no plain content.
    const Tree exchangeA = Snapshot(A.exchange);
    std::vector<std::string> names;
    for (const auto& [name, file] : exchangeA) names.push_back(name);
    // Vectors are compared element by element, so this list has to stay in the sorted order in
    // which the tree is walked. A new file in the test needs its entry at the right place, not at
    // the end.
    EXPECT_EQ(names, (std::vector<std::string>{"docs/notes.md.encrypted", "docs/sub/deeper/plan.txt.encrypted",
                                               "docs/sub/empty.encrypted", "empty.txt.encrypted",
                                               "media/big.bin.encrypted", "report.txt.encrypted",
                                               "times/1980.txt.encrypted", "times/2090.txt.encrypted"}));
    EXPECT_EQ(ReadFile(A.E("report.txt.encrypted")).find("quarterly"), std::string::npos);
    // The encrypted twin carries the modification time of the plain file, here the one moved back
    // 400 days, and not the time of its encryption.
    EXPECT_EQ(exchangeA.at("report.txt.encrypted").mtimeMicros, tree.at("report.txt").mtimeMicros);

    // A second round on both sides finds nothing to do and changes nothing.
    const Tree exchangeB = Snapshot(B.exchange);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(B));
    EXPECT_TRUE(SameTrees(tree, Snapshot(A.working), "A before", "A after"));
    // B is compared with A's snapshot from before the round, so this check also proves that both
    // working folders hold the same tree.
    EXPECT_TRUE(SameTrees(tree, Snapshot(B.working), "A before", "B after"));
    EXPECT_TRUE(SameTrees(exchangeB, Snapshot(B.exchange), "B's exchange before", "B's exchange after"));
}

// The edits on B build on what came from A, so the two halves can't be swapped or run alone.
TEST_F(SyncTest, EditsRenamesAndDeletionsTravelBothWays) {
    for (const char* name : {"edit.txt", "rename.txt", "delete.txt", "dir/one.txt", "dir/two.txt", "keep.txt",
                             "b-edit.txt", "b-rename.txt", "b-delete.txt"})
        WriteFile(A.W(name), MakeContent(name, 1000));
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());

    // A edits, renames a file and a folder, deletes and adds.
    WriteFile(A.W("edit.txt"), "edited on A");
    ASSERT_EQ(::rename(A.W("rename.txt").c_str(), A.W("renamed.txt").c_str()), 0);
    // One rename of the folder moves both dir/one.txt and dir/two.txt, without either file being
    // touched itself.
    ASSERT_EQ(::rename(A.W("dir").c_str(), A.W("folder").c_str()), 0);
    ASSERT_EQ(::unlink(A.W("delete.txt").c_str()), 0);
    WriteFile(A.W("new/from-a.txt"), "new on A");
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(InAgreement());
    EXPECT_EQ(ReadFile(B.W("edit.txt")), "edited on A");
    EXPECT_TRUE(FileExists(B.W("folder/two.txt")));
    // The renamed folder's old name is gone everywhere, not left behind empty.
    EXPECT_FALSE(FileExists(B.W("dir")));
    // Folders keep their plain names in the exchange folder; only files get ".encrypted". That's
    // why this looks for "dir", while the deleted file is looked for under its longer name.
    EXPECT_FALSE(FileExists(B.E("dir")));
    EXPECT_FALSE(FileExists(A.E("dir")));
    EXPECT_FALSE(FileExists(B.W("delete.txt")));
    EXPECT_FALSE(FileExists(B.E("delete.txt.encrypted")));

    // And B does the same the other way.
    WriteFile(B.W("b-edit.txt"), "edited on B");
    // The target folder exists on B only because A's rename has already arrived; before that sync
    // this call would fail.
    ASSERT_EQ(::rename(B.W("b-rename.txt").c_str(), B.W("folder/b-renamed.txt").c_str()), 0);
    ASSERT_EQ(::unlink(B.W("b-delete.txt").c_str()), 0);
    // This was the only file in "new", and unlink leaves the folder itself standing on B. Further
    // down, A must have lost the whole folder and not just the file.
    ASSERT_EQ(::unlink(B.W("new/from-a.txt").c_str()), 0);
    WriteFile(B.W("from-b.txt"), "new on B");
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(InAgreement());
    EXPECT_EQ(ReadFile(A.W("b-edit.txt")), "edited on B");
    EXPECT_EQ(ReadFile(A.W("from-b.txt")), "new on B");
    EXPECT_FALSE(FileExists(A.W("b-delete.txt")));
    EXPECT_FALSE(FileExists(A.W("new")));
    EXPECT_FALSE(FileExists(A.E("b-rename.txt.encrypted")));
    // Nine files at the start; A deletes one and adds one, which leaves 9. B deletes two and adds
    // one: 9 - 2 + 1 = 8. Renames don't change the count.
    EXPECT_EQ(Snapshot(A.working).size(), 8u) << Describe(Snapshot(A.working));
}

TEST_F(SyncTest, AFileEditedOnOneSideAndDeletedOnTheOtherComesBack) {
    WriteFile(A.W("plan.txt"), "first");
    WriteFile(A.W("other.txt"), "other");
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());

    // A deletes the file, and the deletion reaches B's exchange folder before B's user, who
    // edited the file meanwhile, synchronises.
    ASSERT_EQ(::unlink(A.W("plan.txt").c_str()), 0);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    WriteFile(B.W("plan.txt"), "edited on B");
    // B finds the encrypted twin gone but its own file changed since the last sync. The edit
    // outweighs the deletion, so the file is encrypted again, and the next cloud round and A's
    // sync bring it back.
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(A));
    EXPECT_TRUE(InAgreement());
    EXPECT_EQ(ReadFile(A.W("plan.txt")), "edited on B");
}

// A edits a file and its version reaches B through the cloud, while B's user edited the same
// file before B synchronised: the newer version wins on both, the older stays as a dated copy.
struct ConflictCase {
    const char* label;
    std::int64_t aShift;  // seconds added to A's edit time
    std::int64_t bShift;  // seconds added to B's edit time
    // GoogleTest finds this through the argument's type and prints the label in its messages;
    // without it the parameter would appear as raw bytes.
    friend void PrintTo(const ConflictCase& c, std::ostream* out) { *out << c.label; }
};

class ConflictTest : public TwoComputers, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(ConflictTest, TheNewerVersionWinsAndTheOlderIsKeptAsADatedCopy) {
    WriteFile(A.W("docs/plan.txt"), "first version");
    WriteFile(A.W("README"), "first readme");
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());

    // Both sides are changed before either one synchronises; otherwise the second edit would
    // simply build on the first and there would be no conflict.
    WriteFile(A.W("docs/plan.txt"), "edited on A");
    WriteFile(A.W("README"), "readme edited on A");
    WriteFile(B.W("docs/plan.txt"), "edited on B");
    WriteFile(B.W("README"), "readme edited on B");
    for (const char* name : {"docs/plan.txt", "README"}) {
        // The shifts put the two edits about 120 seconds apart, so which one is newer doesn't
        // depend on how fast the lines above ran.
        ShiftMtime(A.W(name), GetParam().aShift);
        ShiftMtime(B.W(name), GetParam().bShift);
    }
    const bool aIsNewer = GetParam().aShift > GetParam().bShift;
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    // The conflict is met here, on B. The cloud round and A's sync after it carry the outcome
    // back, copies included.
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(InAgreement());

    const Tree tree = Snapshot(B.working);
    // Two files, each with one dated copy.
    ASSERT_EQ(tree.size(), 4u) << Describe(tree);
    EXPECT_EQ(ReadFile(B.W("docs/plan.txt")), aIsNewer ? "edited on A" : "edited on B");
    EXPECT_EQ(ReadFile(B.W("README")), aIsNewer ? "readme edited on A" : "readme edited on B");
    // The date and time go between the stem and the extension. A name without an extension, such
    // as README, gets them at its end. The patterns check the shape only, not which moment is
    // named.
    const std::regex planBackup(R"(docs/plan-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.txt)");
    const std::regex readmeBackup(R"(README-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})");
    int backups = 0;
    for (const auto& [name, file] : tree) {
        if (std::regex_match(name, planBackup)) {
            ++backups;
            EXPECT_EQ(ReadFile(B.W(name)), aIsNewer ? "edited on B" : "edited on A") << name;
        } else if (std::regex_match(name, readmeBackup)) {
            ++backups;
            EXPECT_EQ(ReadFile(B.W(name)), aIsNewer ? "readme edited on B" : "readme edited on A") << name;
        }
    }
    // A copy with an unexpected name would match neither pattern and pass through the loop
    // unnoticed; this count catches it.
    EXPECT_EQ(backups, 2) << Describe(tree);
}

// Incoming and local are meant as seen from B: with 60 and -60 A's version, arriving through the
// cloud, wins; with -60 and 60 B's own does.
INSTANTIATE_TEST_SUITE_P(BothSides, ConflictTest,
                         ::testing::Values(ConflictCase{"IncomingIsNewer", 60, -60},
                                           ConflictCase{"LocalIsNewer", -60, 60}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(SyncTest, NamesUsersGiveTheirFiles) {
    // 241 letters and ".txt" make 245 bytes, and the 10 of ".encrypted" bring the name to exactly
    // 255.
    const std::string longName = std::string(245 - 4, 'l') + ".txt";  // the longest that still gets ".encrypted"
    // Names that begin with a dash could be taken for options, percent signs for formats, and the
    // backslash for a separator, though on Linux it's an ordinary character. Only "/" separates
    // folders here.
    const std::vector<std::string> names = {"with spaces in it.txt",
                                            "  leading and trailing spaces  ",
                                            "Ünïcödé ✓ 日本語.txt",
                                            "-rf",
                                            "--help",
                                            "-dash folder/-x.txt",
                                            "semi;colon & amp 'quote' \"double\".txt",
                                            "percent %s %d %n.txt",
                                            "back\\slash.txt",
                                            "tab\tname.txt",
                                            "dots...txt",
                                            ".hidden",
                                            "no-extension",
                                            longName,
                                            "sub dir/nested ünï/deep.file.name.tar.gz"};
    for (const auto& name : names) WriteFile(A.W(name), MakeContent(name, 100));
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());
    // Equal counts show that no name was dropped and no two were merged on the way.
    EXPECT_EQ(Snapshot(B.working).size(), names.size());
    for (const auto& name : names) EXPECT_TRUE(FileExists(B.E(name + ".encrypted"))) << name;
}

TEST_F(SyncTest, ANameTooLongForItsEncryptedTwinIsReportedAndTheRestSyncs) {
    // The name itself is valid at 250 bytes, so the file can be created; only its twin, at 260,
    // can't.
    const std::string tooLong = std::string(250, 'x');  // 250 + ".encrypted" passes the limit of 255
    WriteFile(A.W(tooLong), "cannot travel");
    WriteFile(A.W("fine.txt"), "travels");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    // The file and the reason, among the problems; the rest is synchronised.
    EXPECT_NE(r.err.find("quorvane: Cannot encrypt file " + A.W(tooLong) +
                         ": its name with \".encrypted\" added would be longer than the 255 bytes a file name may "
                         "have; give it a shorter name\n"),
              std::string::npos)
        << Show(r);
    // With a problem to report, the run prints no summary on standard output, even though fine.txt
    // was synchronised.
    EXPECT_EQ(r.out, "") << Show(r);
    EXPECT_TRUE(FileExists(A.E("fine.txt.encrypted")));
    EXPECT_EQ(ReadFile(A.W(tooLong)), "cannot travel");
    // The failed encryption must not leave a half-made file behind, since the exchange folder is
    // what travels to other computers.
    EXPECT_TRUE(TemporaryFiles(A.exchange).empty());
}

TEST_F(SyncTest, AWorkingFileNamedLikeAnEncryptedOneIsReportedAndNotSynced) {
    // Neither name ends in ".encrypted": having it in the middle is enough, and in a folder's name
    // it affects the file inside.
    WriteFile(A.W("a.encrypted.txt"), "looks encrypted");
    WriteFile(A.W("my.encrypted.notes/inside.txt"), "in a folder that looks encrypted");
    WriteFile(A.W("normal.txt"), "normal");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.err.find("quorvane: Shared Folder contains ENCRYPTED file: 'a.encrypted.txt'. Please remove it!"),
              std::string::npos)
        << Show(r);
    EXPECT_NE(r.err.find("Shared Folder contains ENCRYPTED file: 'my.encrypted.notes/inside.txt'. Please remove it!"),
              std::string::npos)
        << Show(r);
    // The list is exact, so neither reported file has a twin under any name.
    EXPECT_EQ(AllEntries(A.exchange), (std::vector<std::string>{"normal.txt.encrypted"}));
    EXPECT_EQ(ReadFile(A.W("a.encrypted.txt")), "looks encrypted");
    // Reported again by the next synchronisation, never deleted.
    EXPECT_EQ(Sync(A).exitCode, 1);
    EXPECT_EQ(ReadFile(A.W("a.encrypted.txt")), "looks encrypted");
}

TEST_F(SyncTest, APlainFileInTheExchangeFolderIsReportedAndLeftAlone) {
    WriteFile(A.W("normal.txt"), "normal");
    // These files are there before the share is added, so adding it has to accept an exchange
    // folder that isn't empty.
    WriteFile(A.E("notes.txt"), "someone put a plain file here");
    WriteFile(A.E("sub/readme"), "and another one");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    // The second round shows that the report is repeated as long as the files stay there.
    for (int round = 0; round < 2; ++round) {
        const ProcessResult r = Sync(A);
        EXPECT_EQ(r.exitCode, 1) << Show(r);
        // The path is given in full here, while the report about the working folder names the file
        // relative to it. The wording is matched letter by letter, so a change to the program's
        // message needs the same change here.
        EXPECT_NE(
            r.err.find("Echange Folder contains NOT encrypted file: '" + A.E("notes.txt") + "'. Please remove it!"),
            std::string::npos)
            << Show(r);
        EXPECT_NE(r.err.find("Echange Folder contains NOT encrypted file: '" + A.E("sub/readme") + "'"),
                  std::string::npos)
            << Show(r);
    }
    EXPECT_EQ(ReadFile(A.E("notes.txt")), "someone put a plain file here");
    EXPECT_EQ(ReadFile(A.E("sub/readme")), "and another one");
    // The plain files aren't copied into the working folder either, while normal.txt is still
    // encrypted as usual.
    EXPECT_EQ(AllEntries(A.working), (std::vector<std::string>{"normal.txt"}));
    EXPECT_TRUE(FileExists(A.E("normal.txt.encrypted")));
}

}  // namespace
}  // namespace quorvane::e2e
