// Passwords between computers: joining with a wrong one, and a password change that reaches the
// other computer.
#include <stdio.h>

#include <algorithm>
#include <map>

#include "e2e_support.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

class PasswordTest : public TwoComputers {
  protected:
    // Each exchange file of `c` for the working names of `contents` opens with `password` and
    // holds its content.
    ::testing::AssertionResult DecryptsWith(const Computer& c, const std::string& password,
                                            const std::map<std::string, std::string>& contents) {
        int n = 0;
        for (const auto& [name, content] : contents) {
            const std::string out = temp / ("decrypted-" + std::to_string(n++));
            const ProcessResult r =
                Cli(c, {"decrypt-file", "--password-stdin", c.E(name + ".encrypted"), out}, password + "\n");
            if (r.exitCode != 0)
                return ::testing::AssertionFailure() << name << " on " << c.name << " does not decrypt: " << Show(r);
            if (ReadFile(out) != content)
                return ::testing::AssertionFailure() << name << " on " << c.name << " differs";
        }
        return ::testing::AssertionSuccess();
    }

    // A cloud that compares size and last-write time (and copies times exactly): `rclone sync` of
    // A's exchange folder to B's, with a local remote in a configuration of the test's own.
    ::testing::AssertionResult RcloneSync() {
        const std::string config = temp / "rclone.conf";
        WriteFile(config, "[local]\ntype = local\n");
        const ProcessResult r =
            testing::RunProcess({"/usr/bin/rclone", "sync", "local:" + A.exchange, "local:" + B.exchange},
                                {{"RCLONE_CONFIG", config}, {"HOME", temp.Path()}}, {}, std::chrono::seconds(300));
        if (r.exitCode == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "rclone failed: " << Show(r);
    }
};

// The files listed as not copied among the problems a command printed.
std::size_t FileErrors(const std::string& err) {
    std::size_t count = 0;
    for (auto at = err.find("quorvane: Cannot "); at != std::string::npos; at = err.find("quorvane: Cannot ", at + 1))
        ++count;
    return count;
}

// A file that came with another password, as the problems list it.
std::string OtherPassword(const std::string& path) {
    return "quorvane: Cannot decrypt file " + path + ": it came with another password than the share's\n";
}

TEST_F(PasswordTest, JoiningWithAWrongPasswordWritesNothingUntilThePasswordIsCorrected) {
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("docs/b.txt"), MakeContent("b", 40000));
    WriteFile(A.W("docs/deep/c.txt"), "gamma");
    ASSERT_EQ(ShareAdd(A, "right password"), 0);
    ASSERT_TRUE(SyncClean(A));
    // B joins while its exchange folder is still empty (nothing to check the password against),
    // then the cloud brings A's files.
    ASSERT_EQ(ShareAdd(B, "wrong password"), 0);
    ASSERT_TRUE(CloudSync());

    // Every file is listed as an error; nothing is written into B's working folder.
    ProcessResult r = Sync(B);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    for (const char* name : {"a.txt", "docs/b.txt", "docs/deep/c.txt"})
        EXPECT_NE(r.err.find(OtherPassword(B.E(std::string(name) + ".encrypted"))), std::string::npos) << name << "\n"
                                                                                                       << Show(r);
    EXPECT_EQ(FileErrors(r.err), 3u) << Show(r);
    EXPECT_EQ(r.out, "") << Show(r);
    // What it means, once, and what to check before the share takes another password.
    const std::string hint =
        "quorvane: warning: Files of share 0 \"Plans\" came with another password than the share's. This happens "
        "when another computer changed the share's password, or joined the share with a wrong one. Ask whoever "
        "changed it before you change anything here; give the share the new password (its menu's Change password, "
        "or `quorvane share password 0`) only once you know it is the right one.\n";
    EXPECT_NE(r.err.find(hint), std::string::npos) << Show(r);
    EXPECT_EQ(r.err.find(hint), r.err.rfind(hint)) << Show(r);
    EXPECT_EQ(AllEntries(B.working), std::vector<std::string>{});
    EXPECT_TRUE(TemporaryFiles(B.exchange).empty());
    // The same again on the next synchronisation: nothing is given up on.
    r = Sync(B);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(FileErrors(r.err), 3u) << Show(r);
    EXPECT_EQ(AllEntries(B.working), std::vector<std::string>{});

    // The old password must be the share's current one.
    r = Cli(B, {"share", "password", "0", "--password-stdin"}, "right password\nright password\n");
    EXPECT_EQ(r.exitCode, 3) << Show(r);
    EXPECT_EQ(r.err, "quorvane: Password is incorrect. Please try again.\n");
    EXPECT_EQ(AllEntries(B.working), std::vector<std::string>{});

    r = Cli(B, {"share", "password", "0", "--password-stdin"}, "wrong password\nright password\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "the password of share 0 \"Plans\" is changed, and its files are encrypted with it\n");
    EXPECT_TRUE(InAgreement());
    EXPECT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(SyncClean(A));
    EXPECT_TRUE(InAgreement());
}

// Joining an exchange folder that holds encrypted files: the password is checked against them
// first, so that a mistyped one never encrypts B's files into the share under a password that
// the other computers do not have.
TEST_F(PasswordTest, JoiningWithAWrongPasswordIsRefusedBeforeAnythingIsMade) {
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("docs/b.txt"), MakeContent("b", 40000));
    ASSERT_EQ(ShareAdd(A, "right password"), 0);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    WriteFile(B.W("mine.txt"), "B's own file");

    const ProcessResult refused =
        Cli(B, {"share", "add", B.working, B.exchange, "--password-stdin"}, "wrong password\n");
    EXPECT_EQ(refused.exitCode, 3) << Show(refused);
    EXPECT_NE(refused.err.find("encrypted with another password; nothing was created"), std::string::npos)
        << Show(refused);
    EXPECT_EQ(Cli(B, {"share", "list"}).out, "");
    EXPECT_FALSE(FileExists(B.E("mine.txt.encrypted")));

    ASSERT_EQ(ShareAdd(B, "right password"), 0);
    EXPECT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(SyncClean(A));
    EXPECT_TRUE(InAgreement());
}

TEST_F(PasswordTest, APasswordChangeOnAReachesBOnceBTakesTheNewPassword) {
    WriteFile(A.W("kept.txt"), "unchanged");
    WriteFile(A.W("edited.txt"), "first");
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin("old password"));

    ProcessResult r = Cli(A, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    // A's exchange files are now encrypted with the new password only.
    r = Cli(A, {"decrypt-file", "--password-stdin", A.E("kept.txt.encrypted"), temp / "check.txt"}, "new password\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(ReadFile(temp / "check.txt"), "unchanged");
    r = Cli(A, {"decrypt-file", "--password-stdin", A.E("kept.txt.encrypted"), temp / "check2.txt"}, "old password\n");
    EXPECT_EQ(r.exitCode, 3) << Show(r);

    // The re-encrypted files look changed to the cloud: B, still with the old password, cannot
    // read them, lists them and leaves its copies as they are.
    ASSERT_TRUE(CloudSync());
    r = Sync(B);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    // (The tasks run side by side: their lines come in any order.)
    for (const char* name : {"kept.txt.encrypted", "edited.txt.encrypted"})
        EXPECT_NE(r.err.find(OtherPassword(B.E(name))), std::string::npos) << Show(r);
    EXPECT_EQ(FileErrors(r.err), 2u) << Show(r);
    EXPECT_EQ(ReadFile(B.W("kept.txt")), "unchanged");
    EXPECT_EQ(ReadFile(B.W("edited.txt")), "first");

    // A file A changes now cannot be read by B either, and one that B changes before it learns of
    // the new password (still encrypted with the old one) cannot be read by A: all are listed,
    // and neither side's copy is touched.
    WriteFile(A.W("edited.txt"), "second");
    WriteFile(A.W("new.txt"), "new on A");
    WriteFile(B.W("from-b-before.txt"), "written on B before the change reached it");
    ASSERT_TRUE(SyncClean(A));
    r = Sync(B);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(FileErrors(r.err), 2u) << Show(r);
    ASSERT_TRUE(CloudSync());
    r = Sync(B);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    for (const char* name : {"kept.txt.encrypted", "edited.txt.encrypted", "new.txt.encrypted"})
        EXPECT_NE(r.err.find(OtherPassword(B.E(name))), std::string::npos) << Show(r);
    EXPECT_EQ(FileErrors(r.err), 3u) << Show(r);
    EXPECT_NE(r.err.find("share password 0"), std::string::npos) << Show(r);
    EXPECT_EQ(ReadFile(B.W("edited.txt")), "first");
    EXPECT_FALSE(FileExists(B.W("new.txt")));
    r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.err.find(OtherPassword(A.E("from-b-before.txt.encrypted"))), std::string::npos) << Show(r);
    EXPECT_EQ(FileErrors(r.err), 1u) << Show(r);
    EXPECT_FALSE(FileExists(A.W("from-b-before.txt")));

    // B's user takes the new password: B catches up and encrypts its own files anew, and A
    // reads B's file on its next synchronisation.
    r = Cli(B, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(ReadFile(B.W("kept.txt")), "unchanged");
    EXPECT_EQ(ReadFile(B.W("edited.txt")), "second");
    EXPECT_EQ(ReadFile(B.W("new.txt")), "new on A");
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(SyncClean(A));
    EXPECT_TRUE(InAgreement());
    EXPECT_EQ(ReadFile(A.W("from-b-before.txt")), "written on B before the change reached it");

    // From then on both go on as before.
    WriteFile(B.W("from-b.txt"), "written on B after the change");
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(SyncClean(A));
    EXPECT_TRUE(InAgreement());
    EXPECT_EQ(ReadFile(A.W("from-b.txt")), "written on B after the change");
}

// A password changed right after joining, before the first synchronisation, must not leave the
// files that are only in the exchange folder under the old password, which this computer would
// then not know any more: they are decrypted with it first, then everything is encrypted anew.
TEST_F(PasswordTest, APasswordChangedRightAfterJoiningLeavesNoFileThisComputerCannotOpen) {
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "docs/file" + std::to_string(i) + ".txt";
        contents[name] = MakeContent(name, 3000 + i);
        WriteFile(A.W(name), contents[name]);
    }
    ASSERT_EQ(ShareAdd(A, "old password"), 0);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    ASSERT_EQ(ShareAdd(B, "old password"), 0);

    const ProcessResult r = Cli(B, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    for (const auto& [name, content] : contents) EXPECT_EQ(ReadFile(B.W(name)), content) << name;
    EXPECT_TRUE(DecryptsWith(B, "new password", contents));
    EXPECT_TRUE(SyncClean(B));
}

// While the working folder is away, files that arrived meanwhile cannot be decrypted: the change
// waits (the password stays as it was, and the user is told why) until they are.
TEST_F(PasswordTest, APasswordChangeWaitsForTheFilesThatArrivedWhileTheWorkingFolderIsAway) {
    WriteFile(A.W("a.txt"), "alpha");
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin("old password"));
    WriteFile(A.W("late.txt"), "arrived while B's folder was away");
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    const std::string away = B.working + ".away";
    ASSERT_EQ(::rename(B.working.c_str(), away.c_str()), 0);

    ProcessResult r = Cli(B, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.err.find("quorvane: 1 file in the exchange folder " + B.exchange +
                         " could not be decrypted on this computer yet"),
              std::string::npos)
        << Show(r);
    EXPECT_NE(r.err.find("The password stays as it was"), std::string::npos) << Show(r);
    EXPECT_EQ(Cli(B, {"share", "list"}).out.find("re-encryption owed"), std::string::npos);

    ASSERT_EQ(::rename(away.c_str(), B.working.c_str()), 0);
    r = Cli(B, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(ReadFile(B.W("late.txt")), "arrived while B's folder was away");
    EXPECT_TRUE(DecryptsWith(B, "new password", {{"a.txt", "alpha"}, {"late.txt", "arrived while B's folder was away"}}));
}

// A password change on a share whose folder is away is not lost: the share owes the re-encryption
// (`share list` says so, also after the program ended), and the first synchronisation once the
// folder is back encrypts every file with the new password.
TEST_F(PasswordTest, APasswordChangedWhileTheShareIsSuspendedIsMadeOnceTheShareIsBack) {
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("docs/b.txt"), MakeContent("b", 40000));
    ASSERT_EQ(ShareAdd(A, "old password"), 0);
    ASSERT_TRUE(SyncClean(A));
    const std::string away = A.working + ".away";
    ASSERT_EQ(::rename(A.working.c_str(), away.c_str()), 0);

    ProcessResult r = Cli(A, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.err.find("the new password is saved; the files of share 0 are encrypted with it as soon as"),
              std::string::npos)
        << Show(r);
    const std::string owed = "0\tPlans\tsuspended (re-encryption owed)\t" + A.working + "\t" + A.exchange + "\n";
    EXPECT_EQ(Cli(A, {"share", "list"}).out, owed);
    // Still away: a synchronisation cannot make it, and it stays owed.
    r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(Cli(A, {"share", "list"}).out, owed);

    ASSERT_EQ(::rename(away.c_str(), A.working.c_str()), 0);
    EXPECT_TRUE(SyncClean(A));
    EXPECT_EQ(Cli(A, {"share", "list"}).out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n");
    const std::map<std::string, std::string> contents{{"a.txt", "alpha"}, {"docs/b.txt", MakeContent("b", 40000)}};
    EXPECT_TRUE(DecryptsWith(A, "new password", contents));
    r = Cli(A, {"decrypt-file", "--password-stdin", A.E("a.txt.encrypted"), temp / "old.txt"}, "old password\n");
    EXPECT_EQ(r.exitCode, 3) << Show(r);
    EXPECT_EQ(ReadFile(A.W("a.txt")), "alpha");
}

// A cloud client that compares size and last-write time (rclone here, Syncthing and others alike)
// carries the re-encrypted files: they move to a new time, the same on both sides of A's share.
TEST_F(PasswordTest, APasswordChangeReachesAComputerWhoseCloudComparesSizeAndTime) {
    const std::map<std::string, std::string> contents{
        {"a.txt", "alpha"}, {"docs/b.txt", MakeContent("b", 40000)}, {"docs/deep/c.txt", "gamma"}};
    for (const auto& [name, content] : contents) WriteFile(A.W(name), content);
    ASSERT_EQ(ShareAdd(A, "old password"), 0);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(RcloneSync());
    ASSERT_EQ(ShareAdd(B, "old password"), 0);
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(InAgreement());
    const Tree before = Snapshot(A.working);

    ProcessResult r = Cli(A, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    const Tree working = Snapshot(A.working);
    const Tree exchange = Snapshot(A.exchange);
    for (const auto& [name, content] : contents) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(working.contains(name) && exchange.contains(name + ".encrypted"));
        EXPECT_NE(working.at(name).mtimeMicros, before.at(name).mtimeMicros);
        EXPECT_EQ(working.at(name).mtimeMicros, exchange.at(name + ".encrypted").mtimeMicros);
        EXPECT_EQ(working.at(name).digest, before.at(name).digest);
    }

    ASSERT_TRUE(RcloneSync());
    EXPECT_TRUE(DecryptsWith(B, "new password", contents));

    // B takes the new password: its files come from the exchange folder, nothing is backed up.
    r = Cli(B, {"share", "password", "0", "--password-stdin"}, "old password\nnew password\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_TRUE(InAgreement());
    EXPECT_TRUE(SameTrees(Snapshot(A.exchange), Snapshot(B.exchange)));
    EXPECT_TRUE(SyncClean(B));
    EXPECT_TRUE(SyncClean(A));
}

}  // namespace
}  // namespace quorvane::e2e
