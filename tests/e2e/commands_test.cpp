// The commands as a script meets them: what `share list` prints, what `share remove` leaves,
// how bad command lines and unusable folders are refused.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

using CommandsTest = TwoComputers;

// What `share add` tells the user on standard error: the share it created, then what happens next.
std::string Created(int id, const std::string& name, const std::string& working, const std::string& exchange) {
    return "quorvane: share " + std::to_string(id) + " \"" + name + "\" created: working folder " + working +
           ", exchange folder " + exchange +
           "\nquorvane: next: its first synchronisation encrypts the working folder's files into the exchange folder "
           "and "
           "decrypts those already there; a running Quorvane starts it at once, otherwise `quorvane sync` or the "
           "start of Quorvane does\n";
}

TEST_F(CommandsTest, ShareListPrintsOneTabSeparatedLinePerShare) {
    ProcessResult r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "");

    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    // Relative folders are taken from the current folder; a missing working folder is made.
    r = testing::RunProcess({"/bin/sh", "-c",
                             "cd \"$1\" && exec \"$2\" share add 'Second Share' Cloud/Second.exchange --name 'My "
                             "second share' --password-stdin",
                             "sh", temp / "A", testing::QuorvaneBinary()},
                            A.Env(), "pw2\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, Created(1, "My second share", temp / "A/Second Share", temp / "A/Cloud/Second.exchange"));
    EXPECT_TRUE(platform::IsDirectory(temp / "A/Second Share"));
    EXPECT_TRUE(platform::IsDirectory(temp / "A/Cloud/Second.exchange"));

    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n" + "1\tMy second share\tactive\t" +
                         (temp / "A/Second Share") + "\t" + (temp / "A/Cloud/Second.exchange") + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandsTest, ShareRemoveLeavesTheFilesWhereTheyAre) {
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("sub/b.txt"), "beta");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree working = Snapshot(A.working);
    const Tree exchange = Snapshot(A.exchange);
    ASSERT_TRUE(FileExists(platform::JoinPath(A.AppData(), "0.list")));

    ProcessResult r = Cli(A, {"share", "remove", "0"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "share 0 \"Plans\" removed; its folders and their files stay\n");
    EXPECT_EQ(Cli(A, {"share", "list"}).out, "");
    EXPECT_TRUE(SameTrees(working, Snapshot(A.working), "before", "after"));
    EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));
    EXPECT_FALSE(FileExists(platform::JoinPath(A.AppData(), "0.list")));
    // Nothing is synchronised any more.
    WriteFile(A.W("c.txt"), "after the removal");
    EXPECT_TRUE(SyncClean(A));
    EXPECT_FALSE(FileExists(A.E("c.txt.encrypted")));

    r = Cli(A, {"share", "remove", "0"});
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_EQ(r.err, "quorvane: there is no share with the id 0\n");

    // The folders can be shared again, with the files already there.
    EXPECT_EQ(ShareAdd(A, "pw"), 0);
    EXPECT_TRUE(SyncClean(A));
    EXPECT_TRUE(FileExists(A.E("c.txt.encrypted")));
}

TEST_F(CommandsTest, BadCommandLinesExitWith2) {
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"},
        {"--bogus"},
        {"share"},
        {"share", "add"},
        {"share", "add", "only-one-folder"},
        {"share", "remove"},
        {"share", "remove", "not-a-number"},
        {"share", "password"},
        {"sync", "--timeout", "soon"},
        {"sync", "--timeout", "0"},
        {"sync", "extra"},
        {"share", "list", "extra"},
        {"encrypt-file"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = Cli(A, args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.exitCode, 2) << line << Show(r);
        EXPECT_FALSE(r.err.empty()) << line;
    }
    // Nothing was made in the data folder's place of shares.
    EXPECT_FALSE(FileExists(platform::JoinPath(A.AppData(), "pairs.list")));
}

TEST_F(CommandsTest, HelpAndVersion) {
    ProcessResult r = Cli(A, {"--version"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "quorvane 2.0\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"share", "--help"},
                                                 {"share", "add", "--help"},
                                                 {"sync", "--help"},
                                                 {"share", "password", "--help"}}) {
        r = Cli(A, args);
        EXPECT_EQ(r.exitCode, 0) << Show(r);
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << Show(r);
    }
    // The exit statuses end the main help (and so the manual page made from it), once.
    r = Cli(A, {"--help"});
    for (const char* status :
         {"\n  0  done\n", "\n  1  the work failed", "\n  2  the command line", "\n  3  a password does not fit",
          "\n  4  there is no share with that id", "\n  5  a running Quorvane does not answer"})
        EXPECT_NE(r.out.find(status), std::string::npos) << status << Show(r);
    EXPECT_EQ(Cli(A, {"share", "add", "--help"}).out.find("Exit status"), std::string::npos);
    // A command line that cannot be used is a problem of ours, on standard error.
    r = Cli(A, {"share", "remove", "first"});
    EXPECT_EQ(r.exitCode, 2) << Show(r);
    EXPECT_EQ(r.out, "") << Show(r);
    EXPECT_EQ(r.err.rfind("quorvane: ", 0), 0u) << Show(r);
}

// Every refusal names the folder and the reason, and ends with the status of a folder that cannot
// be used (a password that cannot be used is one of the command line's input).
TEST_F(CommandsTest, ShareAddRefusesFoldersThatCannotBeShared) {
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(platform::CreateFolders(temp / "X"));
    WriteFile(temp / "X/file.exchange", "not a folder");
    struct Case {
        std::string working;
        std::string exchange;
        std::string input;
        int exit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {temp / "X/work", A.W("inside"), "pw\n", 4,
         "cannot use " + A.W("inside") +
             ".exchange as the exchange folder: it lies inside the working folder of "
             "another share " +
             A.working},
        {A.E("sub"), temp / "X/ex", "pw\n", 4,
         "cannot use " + A.E("sub") + " as the working folder: it lies inside the exchange folder of another share " +
             A.exchange},
        {temp / "X/work1", temp / "X", "pw\n", 4,
         "cannot use " + temp / "X" + " as the exchange folder: it holds the working folder " + temp / "X/work1"},
        {temp / "X/work2.exchange", temp / "X/work2.exchange", "pw\n", 4,
         "cannot use " + temp / "X/work2.exchange" + " as the working folder: it has the name of an exchange folder"},
        {temp / "missing/parent/work", temp / "X/ex3", "pw\n", 4,
         "cannot use " + temp / "missing/parent/work" +
             " as the working folder: the folder that would hold it does not exist"},
        {"/", temp / "X/ex4", "pw\n", 4,
         "cannot use / as the working folder: it is the root folder, which holds the whole system"},
        {temp / "X/work4b", temp / "X/file.exchange/sub.exchange", "pw\n", 4,
         "cannot use " + temp / "X/file.exchange/sub.exchange" +
             " as the exchange folder: it cannot be created: " + temp / "X/file.exchange" + " is not a folder"},
        {temp / "X/work4c", temp / "X/file.exchange", "pw\n", 4,
         "cannot use " + temp / "X/file.exchange" + " as the exchange folder: it is not a folder"},
        {temp / "X/work5", temp / "X/ex5", "\n", 2, "Please enter password"},        // empty password
        {temp / "X/work6", temp / "X/ex6", "", 2, "no password on standard input"},  // no input at all
    };
    for (const auto& c : cases) {
        const ProcessResult r = Cli(A, {"share", "add", c.working, c.exchange, "--password-stdin"}, c.input);
        EXPECT_EQ(r.exitCode, c.exit) << c.working << " " << c.exchange << "\n" << Show(r);
        EXPECT_NE(r.err.find("quorvane: " + c.error), std::string::npos) << Show(r);
        EXPECT_EQ(r.out, "") << Show(r);
        if (c.working != "/") {
            EXPECT_FALSE(platform::PathExists(c.working)) << "a refused share left its working folder: " << c.working;
        }
    }
    // The same existing folder twice.
    ASSERT_TRUE(platform::CreateFolders(temp / "X/same.exchange"));
    const ProcessResult same =
        Cli(A, {"share", "add", temp / "X/same.exchange/w", temp / "X/same.exchange", "--password-stdin"}, "pw\n");
    EXPECT_EQ(same.exitCode, 4) << Show(same);
    EXPECT_NE(same.err.find("quorvane: cannot use " + temp / "X/same.exchange" +
                            " as the exchange folder: it holds the working folder " + temp / "X/same.exchange/w"),
              std::string::npos)
        << Show(same);
    // Without --password-stdin and without a terminal, the password cannot be asked.
    const ProcessResult r = Cli(A, {"share", "add", temp / "X/work7", temp / "X/ex7"});
    EXPECT_EQ(r.exitCode, 2) << Show(r);
    EXPECT_EQ(Cli(A, {"share", "list"}).out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n");
}

// Decrypted files are as private as their working folder: a folder that other users own or can
// write is refused before anything is made; the exchange folder must be the user's own too.
TEST_F(CommandsTest, ShareAddRefusesFoldersOthersControl) {
    const std::string working = temp / "Y/open";
    ASSERT_TRUE(platform::CreateFolders(working));
    ASSERT_EQ(::chmod(working.c_str(), 0777), 0);
    ProcessResult r = Cli(A, {"share", "add", working, temp / "Y/open.exchange", "--password-stdin"}, "pw\n");
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_NE(r.err.find("chmod go-w " + working), std::string::npos) << Show(r);
    EXPECT_FALSE(platform::PathExists(temp / "Y/open.exchange"));
    if (::geteuid() != 0) GTEST_SKIP() << "giving folders to another user needs root";
    ASSERT_EQ(::chmod(working.c_str(), 0755), 0);
    ASSERT_EQ(::chown(working.c_str(), 65534, 65534), 0);
    r = Cli(A, {"share", "add", working, temp / "Y/open.exchange", "--password-stdin"}, "pw\n");
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_NE(r.err.find("cannot use " + working + " as the working folder: it belongs to another user"),
              std::string::npos)
        << Show(r);
    const std::string exchange = temp / "Y/theirs.exchange";
    ASSERT_TRUE(platform::CreateFolders(exchange));
    ASSERT_EQ(::chown(exchange.c_str(), 65534, 65534), 0);
    r = Cli(A, {"share", "add", temp / "Y/mine", exchange, "--password-stdin"}, "pw\n");
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_NE(r.err.find("cannot use " + exchange + " as the exchange folder: it belongs to another user"),
              std::string::npos)
        << Show(r);
    EXPECT_EQ(Cli(A, {"share", "list"}).out, "");
}

// `share add WORKING ~/Dropbox` must not make the whole cloud folder the exchange folder: the
// user's other cloud files would be reported as not encrypted, and new files would go where no
// other computer looks. A folder of nothing but encrypted files (another computer's share, beside
// the cloud client's own files) is joined whatever its name.
TEST_F(CommandsTest, ShareAddTakesAnExistingExchangeFolderOnlyWhenItHoldsNothingButEncryptedFiles) {
    const std::string cloud = temp / "W/Dropbox";
    WriteFile(cloud + "/Photos/beach.jpg", "jpg");
    ProcessResult r = Cli(A, {"share", "add", temp / "W/Notes", cloud, "--password-stdin"}, "pw\n");
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_NE(r.err.find("quorvane: cannot use " + cloud +
                         " as the exchange folder: it holds Photos/beach.jpg, which is not encrypted"),
              std::string::npos)
        << Show(r);
    EXPECT_NE(r.err.find("Pick an empty folder or one whose name ends with \".exchange\", such as " + cloud +
                         "/Notes.exchange"),
              std::string::npos)
        << Show(r);
    EXPECT_FALSE(platform::PathExists(temp / "W/Notes"));
    EXPECT_EQ(ReadFile(cloud + "/Photos/beach.jpg"), "jpg");
    EXPECT_EQ(Cli(A, {"share", "list"}).out, "");

    WriteFile(A.W("Reports/q1.txt"), "first quarter");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    const std::string joined = temp / "W/Joined";
    WriteFile(joined + "/Reports/q1.txt.encrypted", ReadFile(A.E("Reports/q1.txt.encrypted")));
    WriteFile(joined + "/.dropbox", "");
    WriteFile(joined + "/desktop.ini", "");
    r = Cli(B, {"share", "add", B.working, joined, "--password-stdin"}, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    ASSERT_TRUE(SyncClean(B));
    EXPECT_EQ(ReadFile(B.W("Reports/q1.txt")), "first quarter");
}

// A new exchange folder gets the ending by which other computers recognise one.
TEST_F(CommandsTest, ANewExchangeFolderIsNamedSoThatOthersCanJoin) {
    ASSERT_TRUE(platform::CreateFolders(temp / "Z/Cloud"));
    const ProcessResult r =
        Cli(A, {"share", "add", temp / "Z/Notes", temp / "Z/Cloud/Notes", "--password-stdin"}, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_TRUE(r.err.ends_with(Created(0, "Notes", temp / "Z/Notes", temp / "Z/Cloud/Notes.exchange"))) << Show(r);
    EXPECT_NE(r.err.find("the exchange folder is " + temp / "Z/Cloud/Notes.exchange"), std::string::npos) << Show(r);
    EXPECT_EQ(Cli(A, {"share", "list"}).out,
              "0\tNotes\tactive\t" + temp / "Z/Notes" + "\t" + temp / "Z/Cloud/Notes.exchange" + "\n");
}

}  // namespace
}  // namespace quorvane::e2e

namespace quorvane::e2e {
namespace {

// `autostart on|off` is the tray's "Start with the desktop": the entry in the desktop's autostart
// folder starts this very program; without a value the command tells the state.
TEST_F(CommandsTest, AutostartSwitchWritesAndRemovesTheEntry) {
    auto env = A.Env();
    env["XDG_CONFIG_HOME"] = temp / "A/config";
    const std::string entry = temp / "A/config/autostart/quorvane.desktop";
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), testing::QuorvaneBinary());
        return testing::RunProcess(args, env);
    };
    ProcessResult r = run({"autostart"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "off\n");

    r = run({"autostart", "on"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "on\n");
    ASSERT_TRUE(FileExists(entry));
    char real[PATH_MAX];
    ASSERT_NE(::realpath(testing::QuorvaneBinary().c_str(), real), nullptr);
    EXPECT_NE(ReadFile(entry).find("\nExec=\"" + std::string(real) + "\"\n"), std::string::npos) << ReadFile(entry);
    EXPECT_EQ(run({"autostart"}).out, "on\n");

    r = run({"autostart", "off"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "off\n");
    EXPECT_FALSE(FileExists(entry));

    r = run({"autostart", "maybe"});
    EXPECT_EQ(r.exitCode, 2) << Show(r);
    EXPECT_FALSE(FileExists(entry));
}

}  // namespace
}  // namespace quorvane::e2e
