// The state file of the shares' folders: read forever, damaged lines cost only their own facts,
// and the mount table's escaped names are read as the kernel writes them.
#include "shares/share_roots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_folder.h"

namespace quorvane {
namespace {

// Share 12 has only its exchange side and two extra facts, and share 13 nothing but its flag, so a
// fact that was left out must come back as its default.
TEST(ShareRootsFile, WritesAndReadsBackEveryFact) {
    std::map<int, ShareRoots> shares;
    // The backslash and the newline in one name would break a format of one fact per line if they
    // were written raw.
    shares[0].working = {FolderIdentity{2049, 131}, false, {"media", "odd name\\with\nline"}};
    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; reading it through a
    // signed type would lose it.
    shares[0].exchange = {FolderIdentity{18446744073709551615ULL, 7}, true, {}};
    shares[12].exchange = {std::nullopt, false, {"x/y z"}};
    shares[12].reencryptionOwed = true;
    shares[13].reencryptionOwed = true;  // nothing else remembered of it
    shares[12].passwordCodePage = 1257;
    const std::string text = CShareRootsStore::Serialize(shares);
    // Starting at -1 lets the 0 expected below prove that Parse set the count.
    int skipped = -1;
    const auto read = CShareRootsStore::Parse(text, &skipped);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_FALSE(read->at(0).reencryptionOwed);
    EXPECT_TRUE(read->at(12).reencryptionOwed);
    EXPECT_TRUE(read->at(13).reencryptionOwed);
    EXPECT_EQ(read->at(12).passwordCodePage, 1257);
    EXPECT_EQ(read->at(0).passwordCodePage, 0);  // none stored
    EXPECT_FALSE(read->at(13).working.identity);
    EXPECT_EQ(read->at(0).working.identity, (FolderIdentity{2049, 131}));
    EXPECT_EQ(read->at(0).working.mounts, (std::vector<std::string>{"media", "odd name\\with\nline"}));
    EXPECT_EQ(read->at(0).exchange.identity, (FolderIdentity{18446744073709551615ULL, 7}));
    EXPECT_TRUE(read->at(0).exchange.emptyAccepted);
    EXPECT_FALSE(read->at(12).exchange.identity);
    EXPECT_EQ(read->at(12).exchange.mounts, std::vector<std::string>{"x/y z"});
}

// A saved file of the first version, read as it stands.
TEST(ShareRootsFile, ReadsTheFirstVersion) {
    // A root line holds the share, the side, the device, the inode and a flag; the 1 that ends the
    // exchange line comes back as emptyAccepted.
    const auto read = CShareRootsStore::Parse(
        "quorvane-share-roots 1\nroot 3 working 64769 1048577 0\nroot 3 exchange 64769 1048578 1\n"
        "mount 3 working photos/card\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(3).working.identity, (FolderIdentity{64769, 1048577}));
    EXPECT_EQ(read->at(3).exchange.identity, (FolderIdentity{64769, 1048578}));
    EXPECT_TRUE(read->at(3).exchange.emptyAccepted);
    EXPECT_EQ(read->at(3).working.mounts, std::vector<std::string>{"photos/card"});
}

struct DamagedCase {
    const char* label;
    std::string text;
    bool readable;             // the header is this format's
    int skipped;               // damaged lines
    bool keepsShare1 = false;  // the good line of share 1 survives
};

TEST(ShareRootsFile, DamagedInputCostsOnlyWhatIsDamaged) {
    // Most cases put this line after the damaged one, so the reader must go on past the damage;
    // the cut last line has it before.
    const std::string good = "root 1 working 5 6 0\n";
    // 99999999999999999999 is above 2^64 - 1 and is refused, not clipped. A line with an unknown
    // first word, such as quota, is passed over without being counted, while a known word with bad
    // fields counts as one. The binary string is given its length of 6 because it holds a zero
    // byte, where a plain C string would end.
    const std::vector<DamagedCase> cases = {
        {"empty file", "", false, 0},
        {"another format", "[LOG]\nLEVEL=1\n", false, 0},
        {"header without version", "quorvane-share-roots\n" + good, false, 0},
        {"unknown side", "quorvane-share-roots 1\nroot 2 middle 1 2 0\n" + good, true, 1, true},
        {"number too large", "quorvane-share-roots 1\nroot 2 working 99999999999999999999 2 0\n" + good, true, 1, true},
        {"bad flag", "quorvane-share-roots 1\nroot 2 working 1 2 yes\n" + good, true, 1, true},
        {"missing fields", "quorvane-share-roots 1\nroot 2 working 1\n" + good, true, 1, true},
        {"bad escape", "quorvane-share-roots 1\nmount 2 working a\\qb\n" + good, true, 1, true},
        {"re-encryption of no share", "quorvane-share-roots 1\nreencrypt\n" + good, true, 1, true},
        {"re-encryption of a bad id", "quorvane-share-roots 1\nreencrypt two\n" + good, true, 1, true},
        {"code page of a bad id", "quorvane-share-roots 1\ncodepage two 1257\n" + good, true, 1, true},
        {"code page unknown", "quorvane-share-roots 1\ncodepage 2 1234\n" + good, true, 1, true},
        {"code page not a number", "quorvane-share-roots 1\ncodepage 2 12x\n" + good, true, 1, true},
        {"cut last line", "quorvane-share-roots 1\n" + good + "root 2 working 1 2", true, 1, true},
        {"a later version's fact", "quorvane-share-roots 2\nquota 1 9\n" + good, true, 0, true},
        {"binary garbage", std::string("quorvane-share-roots 1\n") + std::string("\x01\xff\x00 7\n", 6) + good, true, 0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int skipped = -1;
        const auto read = CShareRootsStore::Parse(c.text, &skipped);
        ASSERT_EQ(read.has_value(), c.readable);
        if (!read) continue;
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(read->contains(1), c.keepsShare1);
        // A damaged line must not leave a half-filled share 2 behind: "codepage 2 1234" names a
        // proper share but stores nothing.
        EXPECT_FALSE(read->contains(2));
    }
}

TEST(ShareRootsFile, StoreSavesPrivatelyAndLoadsBack) {
    testing::TempFolder folder;
    const std::string path = folder / "share-roots.state";
    CShareRootsStore missing(path);
    EXPECT_TRUE(missing.Load());  // no file yet: nothing remembered, no fault
    EXPECT_FALSE(missing.Get(0));

    CShareRootsStore store(path);
    ShareRoots roots;
    roots.working.identity = FolderIdentity{1, 2};
    store.Set(4, roots);
    ASSERT_TRUE(store.Save());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits; 0600 lets only the owner read
    // and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new store on the same path can know share 4 only from the saved file.
    CShareRootsStore again(path);
    EXPECT_TRUE(again.Load());
    ASSERT_TRUE(again.Get(4));
    EXPECT_EQ(again.Get(4)->working.identity, (FolderIdentity{1, 2}));
    again.Forget(4);
    ASSERT_TRUE(again.Save());
    CShareRootsStore third(path);
    EXPECT_TRUE(third.Load());
    EXPECT_FALSE(third.Get(4));
}

TEST(MountTable, MountPointsStrictlyBelowARootWithTheKernelsEscapes) {
    // The fifth field is the mount point, with octal escapes: \040 is a space, \011 a tab and \134
    // a backslash. Plans itself is not below Plans, and Plans2 shares only its leading letters, so
    // neither may appear. Mounts 41 and 45 sit on the same path, which is listed once.
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:40 / /home/me/Plans rw shared:2 - tmpfs tmpfs rw\n"
        "41 40 0:41 / /home/me/Plans/my\\040photos rw shared:3 - vfat /dev/sdb1 rw\n"
        "42 40 0:42 /sub /home/me/Plans/a/tab\\011and\\134slash rw - ext4 /dev/sdc1 rw\n"
        "43 22 0:43 / /home/me/Plans2 rw - tmpfs tmpfs rw\n"
        "44 22 0:44 / /home/me/Plans2/inside rw - tmpfs tmpfs rw\n"
        "45 41 0:45 / /home/me/Plans/my\\040photos rw - tmpfs tmpfs rw\n";
    // The table has "my photos" first, but the result is expected in name order, with each name
    // relative to the root.
    EXPECT_EQ(MountPointsBelow("/home/me/Plans", table), (std::vector<std::string>{"a/tab\tand\\slash", "my photos"}));
    EXPECT_EQ(MountPointsBelow("/home/me/Plans/", table), (std::vector<std::string>{"a/tab\tand\\slash", "my photos"}));
    EXPECT_TRUE(MountPointsBelow("/home/me/Other", table).empty());
}

// A saved identity with the disk's own facts, and one without a birth time, read back whole.
TEST(ShareRootsFile, KeepsTheDisksOwnFacts) {
    std::map<int, ShareRoots> shares;
    // 999999999 is the largest count of nanoseconds within a second, so this birth time sits at
    // the edge of what Parse must take.
    shares[1].working.identity = FolderIdentity{1792, 2, 0x5183c7a8389adc0bULL, BirthTime{1797589500, 999999999}};
    shares[1].exchange.identity = FolderIdentity{40, 1, 0, std::nullopt};
    const std::string text = CShareRootsStore::Serialize(shares);
    int skipped = -1;
    const auto read = CShareRootsStore::Parse(text, &skipped);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(skipped, 0) << text;
    EXPECT_EQ(read->at(1).working.identity, shares[1].working.identity) << text;
    EXPECT_EQ(read->at(1).exchange.identity, shares[1].exchange.identity) << text;
    // A reader of the first version keeps the device and inode and skips the rest.
    EXPECT_NE(text.find("root 1 working 1792 2 0\n"), std::string::npos) << text;

    // 1000000000 nanoseconds is one past the largest value, and share 2 has no root line to attach
    // to. Both disk lines are dropped, while the root line of share 1 keeps its device 5 and inode
    // 6.
    const auto damaged = CShareRootsStore::Parse(
        "quorvane-share-roots 1\nroot 1 working 5 6 0\ndisk 1 working 7 12 1000000000\ndisk 2 working 7 - -\n", &skipped);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(skipped, 2);  // nanoseconds out of range; facts of a disk of no root
    EXPECT_EQ(damaged->at(1).working.identity, (FolderIdentity{5, 6}));
}

struct SameFolderCase {
    const char* label;
    FolderIdentity remembered;
    FolderIdentity current;
    bool same;
};

TEST(FolderIdentityTest, SameFolderByWhatTheDiskCarries) {
    // Both times fall in the same second and differ only in nanoseconds, so comparing seconds
    // alone would fail the cases that use them.
    const BirthTime made{1797589500, 517928622};
    const BirthTime other{1797589500, 0};
    // With a disk number such as 77 on both sides the device may change, 1792 to 1793, but the
    // inode and birth time must agree. With 0 there, the device has to match. An inode of 0 tells
    // nothing, so the birth time decides, and without a remembered one the answer is no. A record
    // of device and inode alone is matched on those two.
    const std::vector<SameFolderCase> cases = {
        {"unchanged", {1792, 2, 77, made}, {1792, 2, 77, made}, true},
        {"another disk on the same device node", {1792, 2, 77, made}, {1792, 2, 78, made}, false},
        {"another disk made in the same second", {1792, 2, 77, made}, {1792, 2, 77, other}, false},
        {"the same disk on another device node", {1792, 2, 77, made}, {1793, 2, 77, made}, true},
        {"another folder of the same disk", {1792, 12, 77, made}, {1792, 13, 77, made}, false},
        {"device-numbered file system, same device", {2065, 5, 0, std::nullopt}, {2065, 5, 0, std::nullopt}, true},
        {"device-numbered file system, other device", {2065, 5, 0, std::nullopt}, {2066, 5, 0, std::nullopt}, false},
        {"renumbered inodes, known by birth", {2065, 0, 0, made}, {2065, 0, 0, made}, true},
        {"renumbered inodes, other birth", {2065, 0, 0, made}, {2065, 0, 0, other}, false},
        {"renumbered inodes, nothing to tell the folder", {2065, 0, 0, std::nullopt}, {2065, 0, 0, made}, false},
        {"a record of older days, same folder", {1792, 2}, {1792, 2, 77, made}, true},
        {"a record of older days, other folder", {1792, 2}, {1792, 3, 77, made}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSameFolder(c.remembered, c.current), c.same) << c.label;
}

TEST(FolderIdentityTest, TellsAFolderFromItsReplacement) {
    testing::TempFolder folder;
    const std::string path = folder / "Plans";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    const auto before = ReadFolderIdentity(path);
    ASSERT_TRUE(before);
    // Renaming instead of deleting keeps the old folder's inode in use, so the file system cannot
    // hand the same number to the new folder.
    ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0);
    EXPECT_FALSE(ReadFolderIdentity(path));
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_NE(ReadFolderIdentity(path), before);
    EXPECT_FALSE(IsSameFolder(*before, *ReadFolderIdentity(path)));
    EXPECT_EQ(ReadFolderIdentity(path + ".old"), before);
    EXPECT_TRUE(RootLooksEmpty(path));
    // A desktop.ini alone does not make the root count as filled.
    testing::WriteFile(path + "/desktop.ini", "[.ShellClassInfo]");
    EXPECT_TRUE(RootLooksEmpty(path));
    // A subfolder does, even with nothing in it.
    ASSERT_EQ(::mkdir((path + "/sub").c_str(), 0700), 0);
    EXPECT_FALSE(RootLooksEmpty(path));
}

}  // namespace
}  // namespace quorvane
