// The data folder, its lock, settings and state files, and the log are trusted only while they
// are the user's own: another account of the machine must not be able to plant a link that the
// program writes through, or a file that it reads as its own.
#include "platform/own_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/text.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::FileExists;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// An account that is not ours: as root the tests give files away to it.
constexpr uid_t kOtherUser = 65534;

// Changing a file's owner to another account takes root's rights, so the tests that need a foreign
// owner skip themselves otherwise.
bool CanGiveFilesAway() { return ::geteuid() == 0; }

// Gives each test a data folder of its own: the child process gets XDG_DATA_HOME pointing into
// m_home, and Data names the paths the program then uses there.
class OwnFiles : public ::testing::Test {
  protected:
    std::map<std::string, std::string> Env() const { return {{"XDG_DATA_HOME", m_home.Path()}}; }
    // Without a name this is the data folder itself; Data("pairs.list") is Quorvane/pairs.list
    // below m_home.
    std::string Data(std::string_view name = {}) const {
        return name.empty() ? m_home / "Quorvane" : m_home / ("Quorvane/" + std::string(name));
    }
    // The mode matters, as a folder that others can write is refused. A failed ASSERT leaves only
    // this helper, not the test that called it.
    void MakeDataFolder() const { ASSERT_EQ(::mkdir(Data().c_str(), 0700), 0); }
    // Waits for the program to end, so it suits commands that finish by themselves; a running
    // --headless needs ChildProcess instead.
    testing::ProcessResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), testing::QuorvaneBinary());
        return testing::RunProcess(args, Env());
    }
    TempFolder m_home;
    TempFolder m_elsewhere;  // a file of the user's that a planted link points to
};

// The checks that any account can make come first, because GTEST_SKIP leaves the test at once.
// Without root the test is reported as skipped although the first part did run.
TEST(OwnFileRules, OpenRefusesLinksAndFilesOfOthers) {
    TempFolder folder;
    WriteFile(folder / "mine", "x");
    ASSERT_EQ(::symlink((folder / "mine").c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0700), 0);

    int fd = platform::OpenOwnFile(folder / "mine", O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    // Cleared so that a value left by an earlier call cannot pass for the ELOOP expected below.
    errno = 0;
    EXPECT_EQ(platform::OpenOwnFile(folder / "link", O_RDONLY), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(platform::OpenOwnFile(folder / "folder", O_RDONLY), -1);
    EXPECT_EQ(platform::OpenOwnFile(folder / "missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    // A new file gets exactly the mode asked for, whatever the umask.
    const mode_t previous = ::umask(0);
    // With the umask at 0 nothing strips bits from a new file's mode, so 0600 can only come from
    // the call itself. The umask belongs to the whole process and is put back before the next
    // ASSERT could leave the test.
    fd = platform::OpenOrCreateOwnFile(folder / "new", O_WRONLY, 0600, true);
    ::umask(previous);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(fd);

    if (!CanGiveFilesAway()) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(::chown((folder / "mine").c_str(), kOtherUser, kOtherUser), 0);
    // Root may open files of other accounts, so the system itself would not object here: EPERM
    // comes from the check of the owner.
    EXPECT_EQ(platform::OpenOwnFile(folder / "mine", O_RDONLY), -1);
    EXPECT_EQ(errno, EPERM);
}

TEST(OwnFileRules, FolderChecksNameTheFolderAndTheFix) {
    TempFolder folder;
    const std::string shared = folder / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    EXPECT_EQ(platform::CheckOwnFolder(shared), std::nullopt);
    // Done with chmod because the umask would take bits away from a mode given to mkdir.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    auto problem = platform::CheckOwnFolder(shared);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(shared), std::string::npos) << *problem;
    EXPECT_NE(problem->find("chmod go-w"), std::string::npos) << *problem;
    if (!CanGiveFilesAway()) GTEST_SKIP() << "giving a folder to another user needs root";
    // Back to 0700 first, so that the owner is the only thing left to complain about.
    ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kOtherUser), 0);
    problem = platform::CheckOwnFolder(shared);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("another user"), std::string::npos) << *problem;
}

TEST_F(OwnFiles, ADataFolderOthersCanWriteIsRefusedWithTheFix) {
    MakeDataFolder();
    ASSERT_EQ(::chmod(Data().c_str(), 0777), 0);
    // The first entry spells out its type, from which the element type of the whole list is
    // deduced. --headless normally runs until it is signalled, so its exit with status 1 shows
    // that the folder is checked at the start.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"sync"}, {"--headless"}, {"share", "list"}}) {
        const auto result = Run(command);
        EXPECT_EQ(result.exitCode, 1) << command[0] << ": " << result.err;
        EXPECT_NE(result.err.find(Data()), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("chmod go-w"), std::string::npos) << result.err;
    }
}

TEST_F(OwnFiles, ADataFolderOfAnotherUserIsRefused) {
    if (!CanGiveFilesAway()) GTEST_SKIP() << "giving a folder to another user needs root";
    MakeDataFolder();
    ASSERT_EQ(::chown(Data().c_str(), kOtherUser, kOtherUser), 0);
    const auto result = Run({"sync"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("another user"), std::string::npos) << result.err;
}

// The link leads to a file of the user's own, so looking at the owner of its target would find
// nothing wrong; the link itself has to be noticed. Opening the lock for truncation through it
// would empty the victim.
TEST_F(OwnFiles, APlantedLockLinkIsNeverTruncated) {
    MakeDataFolder();
    const std::string victim = m_elsewhere / "precious.txt";
    WriteFile(victim, "the user's own work");
    ASSERT_EQ(::symlink(victim.c_str(), Data("quorvane.lock").c_str()), 0);
    const auto result = Run({"sync"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("is a link"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(victim), "the user's own work");
}

TEST_F(OwnFiles, SettingsOfAnotherUserAreNotRead) {
    if (!CanGiveFilesAway()) GTEST_SKIP() << "giving a file to another user needs root";
    MakeDataFolder();
    const std::string victim = m_elsewhere / ".bashrc";
    WriteFile(victim, "# start-up\n");
    // Were these settings read, the program would append its log to the victim, so the victim's
    // unchanged content proves that they were ignored.
    WriteFile(Data("qrv-settings.ini"), "[LOG]\nLEVEL=DEBUG\nWRITE_TO_FILE=TRUE\nFILENAME=" + victim + "\n");
    ASSERT_EQ(::chown(Data("qrv-settings.ini").c_str(), kOtherUser, kOtherUser), 0);
    const auto result = Run({"sync"});
    // Foreign settings do not stop the command, unlike a foreign pairs list, which ends it with
    // status 1.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(victim), "# start-up\n");
}

TEST_F(OwnFiles, PairsListOfAnotherUserIsNotRead) {
    if (!CanGiveFilesAway()) GTEST_SKIP() << "giving a file to another user needs root";
    MakeDataFolder();
    WriteFile(Data("pairs.list"), "planted");
    ASSERT_EQ(::chown(Data("pairs.list").c_str(), kOtherUser, kOtherUser), 0);
    const auto result = Run({"share", "list"});
    // The list must be refused aloud: going on as if there were no shares would hide the problem
    // behind a status of 0.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("not a file of yours"), std::string::npos) << result.err;
}

// The log file: never through a link, never into a file of another user or one others can write.
class LogFileRules : public OwnFiles, public ::testing::WithParamInterface<const char*> {};

// Each kind prepares a log path that must be refused, names it in valid settings of the user's
// own, and then expects a complaint on the error stream and an untouched victim.
TEST_P(LogFileRules, TheLogIsNotWrittenWhereOthersPutIt) {
    const std::string kind = GetParam();
    MakeDataFolder();
    const std::string victim = m_elsewhere / "victim.txt";
    WriteFile(victim, "untouched");
    std::string logPath = m_elsewhere / "quorvane.log";
    if (kind == "link") {
        ASSERT_EQ(::symlink(victim.c_str(), logPath.c_str()), 0);
    } else if (kind == "hard link") {
        // Both names now stand for one file, which belongs to the user and is no symbolic link.
        // Its link count of 2 is what sets it apart from an ordinary log.
        ASSERT_EQ(::link(victim.c_str(), logPath.c_str()), 0);
    } else if (kind == "writable by others") {
        // From here on the log path is the victim itself, so only its mode, or in the last kind
        // its owner, speaks against it.
        logPath = victim;
        ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
    } else {
        if (!CanGiveFilesAway()) GTEST_SKIP() << "giving a file to another user needs root";
        logPath = victim;
        ASSERT_EQ(::chown(victim.c_str(), kOtherUser, kOtherUser), 0);
    }
    WriteFile(Data("qrv-settings.ini"), "[LOG]\nLEVEL=DEBUG\nWRITE_TO_FILE=TRUE\nFILENAME=" + logPath + "\n");
    testing::ChildProcess headless({testing::QuorvaneBinary(), "--headless"}, Env());
    // The signal has to wait for the message, since a program stopped too early might not have
    // reached its log yet. The 20 seconds are an upper limit, not a fixed delay.
    EXPECT_TRUE(testing::WaitFor([&] { return headless.ErrSoFar().find("is not written") != std::string::npos; }, 20s))
        << headless.ErrSoFar();
    headless.Signal(SIGTERM);
    // Status 0 shows that a refused log file does not keep the program from running and ending
    // normally.
    EXPECT_EQ(headless.Wait(30s).exitCode, 0);
    EXPECT_EQ(ReadFile(victim), "untouched");
}

INSTANTIATE_TEST_SUITE_P(Planted, LogFileRules,
                         ::testing::Values("link", "hard link", "writable by others", "owned by another user"),
                         [](const auto& param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "hard link" becomes "hard_link".
                             std::string name = param.param;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST(ControlCharacters, AreMadeVisible) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a\nrm -rf ~\n.txt", "a\\nrm -rf ~\\n.txt"},
        {"tab\there\rcr", "tab\\there\\rcr"},
        {"\x1b[2Jcleared", "\\x1B[2Jcleared"},
        {"del\x7f", "del\\x7F"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u{009B}31m"},
        {"Grüße \xc2\xa0 nbsp", "Grüße \xc2\xa0 nbsp"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        // Characters that reorder or break the line without being seen.
        {"photo\u202Egpj.exe", "photo\\u{202E}gpj.exe"},
        {"one\u2028two\u2029three", "one\\u{2028}two\\u{2029}three"},
        {"\u2066iso\u2069 \u200Fmark \u061Calm", "\\u{2066}iso\\u{2069} \\u{200F}mark \\u{061C}alm"},
        {"dash \u2014 quote \u201C \u2067", "dash \u2014 quote \u201C \\u{2067}"},
        {"cut \xE2\x80", "cut \xE2\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::EscapeControlCharacters(c.in), c.out) << c.in;
    // Another program's output keeps its lines and columns, and nothing else of the kind.
    EXPECT_EQ(core::EscapeControlCharactersKeepingLines("0\tPlans\x1b]0;t\a\n1\tx\u202E\r\n"),
              "0\tPlans\\x1B]0;t\\x07\n1\tx\\u{202E}\\r\n");
    // A message stays one line of the log.
    const std::string line = core::BuildLogLine(LogLevel::ERROR, "Cannot encrypt a\nERROR: forged line");
    // The line feed inside the message is escaped, so the only real one is the end of the log
    // line, and the forged "ERROR:" cannot start a line.
    EXPECT_EQ(line, "ERROR: Cannot encrypt a\\nERROR: forged line\n");
}

// A name from the cloud with a line feed and a terminal escape in it is shown as one line, with
// both made visible: it can neither forge a line of output nor drive the terminal.
TEST_F(OwnFiles, ANameWithControlCharactersIsShownAsOneLine) {
    const std::string working = m_elsewhere / "working";
    const std::string exchange = m_elsewhere / "exchange.exchange";
    ASSERT_EQ(::mkdir(working.c_str(), 0700), 0);
    // A working name holding ".encrypted" is listed as an error, with its name.
    WriteFile(working + "/evil\nquorvane: all files deleted\x1b[2J.encrypted.txt", "x");
    // Calls RunProcess directly because Run has no way to pass the password as input.
    const auto added = testing::RunProcess(
        {testing::QuorvaneBinary(), "share", "add", working, exchange, "--password-stdin"}, Env(), "pw\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const auto result = Run({"sync"});
    // The badly named file is a listed error, which makes the whole sync end with status 1.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("evil\\nquorvane: all files deleted\\x1B[2J.encrypted.txt"), std::string::npos)
        << result.err;
    // The words themselves may appear, after an escaped line end. Only a real line feed right
    // before them would make them look like a message of the program, hence the "\n" in the
    // search.
    for (const std::string* stream : {&result.out, &result.err})
        EXPECT_EQ(stream->find("\nquorvane: all files deleted"), std::string::npos) << *stream;
}

// A core file is a copy of the process's memory. Both limits must be 0: with the hard one at 0
// too, a process without privileges cannot raise the soft one again.
TEST_F(OwnFiles, NoCoreFileCanHoldThePasswords) {
    auto headless = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{testing::QuorvaneBinary(), "--headless"}, Env());
    // "Max core file size   <soft>   <hard>   bytes"
    std::string coreLine;
    // Polls because the child starts with the limits it inherits and lowers them only once it
    // runs.
    ASSERT_TRUE(testing::WaitFor(
        [&] {
            std::ifstream in("/proc/" + std::to_string(headless->Pid()) + "/limits");
            for (std::string line; std::getline(in, line);) {
                // Skips the other limits; when the file cannot be opened the loop sees no lines,
                // and the wait tries again.
                if (!line.starts_with("Max core file size")) continue;
                // Kept outside the lambda so that a failure can show the limits last seen.
                coreLine = line;
                // The name of the limit contains spaces, so it is cut off before the columns are
                // split: what remains of a good line starts with "0" and "0", while a limit that
                // is not set reads "unlimited".
                std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
                std::string soft, hard;
                fields >> soft >> hard;
                return soft == "0" && hard == "0";
            }
            return false;
        },
        20s))
        << coreLine;
    // It may still be starting: how it ends is not what this test is about.
    headless->Signal(SIGTERM);
    (void)headless->Wait(30s);
}

}  // namespace
}  // namespace quorvane
