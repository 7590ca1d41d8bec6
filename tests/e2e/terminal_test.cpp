// Passwords typed at a terminal: asked twice without echo, and the terminal handed back with echo
// on, also when the user gives up with Ctrl-C at the prompt.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

// `quorvane` with a pseudo-terminal as its controlling terminal and standard streams. The test
// keeps the terminal's own side open, so its settings can be read after the program ended.
class TerminalSession {
  public:
    // `stdinFromNull`: standard input is not the terminal (as for a service), the terminal is
    // still the controlling one and takes the output.
    TerminalSession(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    bool stdinFromNull = false) {
        if (::openpty(&m_master, &m_terminal, nullptr, nullptr, nullptr) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            ::ioctl(m_terminal, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(m_terminal, fd);
            if (stdinFromNull) {
                const int null = ::open("/dev/null", O_RDONLY);
                ::dup2(null, 0);
                ::close(null);
            }
            ::close(m_master);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<std::string> copy = args;
            std::vector<char*> argv;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    }
    ~TerminalSession() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            (void)Wait();
        }
        if (m_master >= 0) ::close(m_master);
        if (m_terminal >= 0) ::close(m_terminal);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool Started() const { return m_pid > 0; }

    // Reads what the program shows until `text` appears (true) or 20 s pass.
    bool WaitForOutput(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_shown.find(text, m_consumed) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) m_shown.append(buffer, static_cast<std::size_t>(n));
            if (n <= 0 && errno != EAGAIN) return false;
        }
        m_consumed = m_shown.find(text, m_consumed) + text.size();
        return true;
    }

    // Takes in what the program has shown so far, so that it never blocks on a full terminal.
    void Drain() {
        char buffer[512];
        while (true) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) break;
            m_shown.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void Signal(int signal) const { ::kill(m_pid, signal); }

    void Type(const std::string& keys) { ASSERT_EQ(::write(m_master, keys.data(), keys.size()), ssize_t(keys.size())); }

    // The wait status, or nullopt when the program has not ended within 20 s.
    std::optional<int> Wait() {
        for (int i = 0; i < 2000 && !m_status; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                break;
            }
            // Drained, so that the program never blocks on a full terminal.
            char buffer[512];
            while (true) {
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n <= 0) break;
                m_shown.append(buffer, static_cast<std::size_t>(n));
            }
            ::usleep(10000);
        }
        return m_status;
    }

    bool EchoIsOn() const {
        termios settings{};
        return ::tcgetattr(m_terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    const std::string& Shown() const { return m_shown; }

  private:
    int m_master = -1;
    int m_terminal = -1;
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_shown;
    std::size_t m_consumed = 0;
};

using TerminalTest = TwoComputers;

TEST_F(TerminalTest, ThePasswordIsTypedTwiceWithoutEcho) {
    TerminalSession session({testing::QuorvaneBinary(), "share", "add", A.working, A.exchange}, A.Env());
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForOutput("Password: ")) << session.Shown();
    EXPECT_FALSE(session.EchoIsOn());
    session.Type("typed secret\n");
    ASSERT_TRUE(session.WaitForOutput("Confirm password: ")) << session.Shown();
    session.Type("typed secret\n");
    const auto status = session.Wait();
    ASSERT_TRUE(status.has_value()) << session.Shown();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session.Shown();
    EXPECT_EQ(session.Shown().find("typed secret"), std::string::npos) << session.Shown();
    EXPECT_TRUE(session.EchoIsOn());
    EXPECT_EQ(Cli(A, {"share", "list"}).out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n");
}

// A confirmation that differs is asked again, three times in all; the last mismatch ends the
// command with that one error, and no other line claims that no password was given.
TEST_F(TerminalTest, AMistypedConfirmationIsAskedAgainThreeTimes) {
    const std::string mismatch = "Password and password confirmation are not the same";
    struct Case {
        std::vector<std::pair<std::string, std::string>> typed;  // password, confirmation
        int exitCode;
        std::size_t againLines;  // "please type it again"
    };
    const Case cases[] = {
        {{{"secret", "secert"}, {"secret", "secret"}}, 0, 1},
        {{{"secret", "a"}, {"secret", "b"}, {"secret", "secret"}}, 0, 2},
        {{{"secret", "a"}, {"secret", "b"}, {"secret", "c"}}, 2, 2},
    };
    for (const Case& c : cases) {
        TerminalSession session({testing::QuorvaneBinary(), "share", "add", A.working, A.exchange}, A.Env());
        ASSERT_TRUE(session.Started());
        for (const auto& [password, confirmation] : c.typed) {
            ASSERT_TRUE(session.WaitForOutput("Password: ")) << session.Shown();
            session.Type(password + "\n");
            ASSERT_TRUE(session.WaitForOutput("Confirm password: ")) << session.Shown();
            session.Type(confirmation + "\n");
        }
        const auto status = session.Wait();
        ASSERT_TRUE(status.has_value()) << session.Shown();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exitCode) << session.Shown();
        session.Drain();
        const std::string shown = session.Shown();
        std::size_t again = 0;
        for (auto at = shown.find("please type it again"); at != std::string::npos;
             at = shown.find("please type it again", at + 1))
            ++again;
        EXPECT_EQ(again, c.againLines) << shown;
        EXPECT_EQ(shown.find("no password"), std::string::npos) << shown;
        if (c.exitCode != 0) {
            EXPECT_NE(shown.find("quorvane: " + mismatch + "\r\n"), std::string::npos) << shown;
            EXPECT_EQ(Cli(A, {"share", "list"}).out, "");
        } else {
            EXPECT_EQ(Cli(A, {"share", "list"}).out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n");
            ASSERT_EQ(Cli(A, {"share", "remove", "0"}).exitCode, 0);
        }
    }
}

TEST_F(TerminalTest, CtrlCAtThePromptEndsTheCommandAndLeavesEchoOn) {
    TerminalSession session({testing::QuorvaneBinary(), "share", "add", A.working, A.exchange}, A.Env());
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForOutput("Password: ")) << session.Shown();
    ASSERT_FALSE(session.EchoIsOn());
    session.Type("half a pass\x03");
    const auto status = session.Wait();
    ASSERT_TRUE(status.has_value()) << session.Shown();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << session.Shown();
    EXPECT_TRUE(session.EchoIsOn());
    EXPECT_EQ(Cli(A, {"share", "list"}).out, "");
}

// `sync` on a terminal shows its progress on one line, redrawn in place and wiped before the
// summary, whether it runs on its own or is answered by a running instance; with --quiet, or
// with standard error not a terminal, nothing of it is shown. The delay before the line appears
// is cut to nothing here, so that a quick synchronisation shows it too.
TEST_F(TerminalTest, SyncShowsItsProgressOnATerminalOnly) {
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    std::map<std::string, std::string> env = A.Env();
    env["QUORVANE_PROGRESS_DELAY_MS"] = "0";
    struct Case {
        const char* what;
        bool instance;
        bool terminal;
        bool quiet;
    };
    const Case cases[] = {
        {"alone", false, true, false},
        {"answered by the instance", true, true, false},
        {"alone, quiet", false, true, true},
        {"answered, quiet", true, true, true},
        {"alone, on a pipe", false, false, false},
        {"answered, on a pipe", true, false, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        std::unique_ptr<testing::ChildProcess> instance;
        if (c.instance) {
            instance = std::make_unique<testing::ChildProcess>(
                std::vector<std::string>{testing::QuorvaneBinary(), "--headless"}, A.Env());
            ASSERT_TRUE(
                testing::WaitFor([&] { return Cli(A, {"status"}).out.find("not running") == std::string::npos; },
                                 std::chrono::seconds(60)))
                << c.what << "\n"
                << instance->ErrSoFar();
            // Paused, it leaves the new file to the synchronisation asked for.
            ASSERT_EQ(Cli(A, {"pause"}).exitCode, 0) << c.what;
        }
        const std::string dir = "round" + std::to_string(round++);
        testing::WriteFile(A.W(dir + "/caf\xc3\xa9\x1b[2J.txt"), std::string(3000, 'x'));
        std::vector<std::string> args{testing::QuorvaneBinary(), "sync", "--timeout", "300"};
        if (c.quiet) args.push_back("--quiet");

        std::string shown;
        if (c.terminal) {
            TerminalSession session(args, env);
            ASSERT_TRUE(session.Started());
            const auto status = session.Wait();
            ASSERT_TRUE(status.has_value()) << c.what << "\n" << session.Shown();
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.what << "\n" << session.Shown();
            session.Drain();
            shown = session.Shown();
        } else {
            const ProcessResult r = testing::RunProcess(args, env);
            EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << Show(r);
            shown = r.out + r.err;
        }
        // The name's escape sequence never reaches the terminal as it is.
        EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << c.what << "\n" << shown;
        if (c.quiet || !c.terminal) {
            EXPECT_EQ(shown.find("synchronising"), std::string::npos) << c.what << "\n" << shown;
            EXPECT_EQ(shown.find("\x1b[K"), std::string::npos) << c.what << "\n" << shown;
        } else {
            const std::string line =
                "\rsynchronising: 1 of 1 file, 3.0 kB of 3.0 kB: " + dir + "/caf\xc3\xa9\\x1B[2J.txt\x1b[K";
            const auto drawn = shown.find(line);
            ASSERT_NE(drawn, std::string::npos) << c.what << "\n" << shown;
            const auto wiped = shown.find("\r\x1b[K", drawn + line.size());
            const auto summary = shown.find("synchronised: 1 encrypted", drawn);
            EXPECT_NE(wiped, std::string::npos) << c.what << "\n" << shown;
            EXPECT_NE(summary, std::string::npos) << c.what << "\n" << shown;
            EXPECT_LT(wiped, summary) << c.what << "\n" << shown;
            // Nothing is drawn after the wipe.
            EXPECT_EQ(shown.find("synchronising", wiped), std::string::npos) << c.what << "\n" << shown;
        }
        if (instance) {
            ASSERT_EQ(Cli(A, {"quit"}).exitCode, 0) << c.what;
            EXPECT_EQ(instance->Wait(std::chrono::seconds(30)).exitCode, 0) << c.what;
        }
    }
}

// Headless on a terminal, two shares: forty files that another computer encrypted with its own
// password wait for the user's answer, while the other share goes on synchronising. A wrong
// answer is asked again and never becomes the share's password; the right one opens the files.
class ForeignPasswordTest : public TwoComputers {
  protected:
    static constexpr int kForeignFiles = 40;

    void SetUp() override {
        for (int i = 0; i < kForeignFiles; ++i)
            testing::WriteFile(B.W("from-b/file" + std::to_string(i) + ".txt"), "B's file " + std::to_string(i));
        ASSERT_EQ(ShareAdd(B, "theirs"), 0);
        ASSERT_TRUE(SyncClean(B));
        ASSERT_EQ(ShareAdd(A, "mine"), 0);
        ASSERT_TRUE(CloudSync());
        const ProcessResult r = Cli(A, {"share", "add", second, second + ".exchange", "--password-stdin"}, "pw\n");
        ASSERT_EQ(r.exitCode, 0) << Show(r);
        ASSERT_EQ(r.out, "1\n") << Show(r);
    }

    std::size_t DecryptedFiles() const {
        std::size_t count = 0;
        for (int i = 0; i < kForeignFiles; ++i)
            count += testing::FileExists(A.W("from-b/file" + std::to_string(i) + ".txt")) ? 1 : 0;
        return count;
    }

    static ino_t Inode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    const std::string second = temp / "second";
};

TEST_F(ForeignPasswordTest, ThePromptStallsNoShareAndAWrongAnswerIsNotStored) {
    const std::string secondList = platform::JoinPath(A.AppData(), "1.list");
    const ino_t listBefore = Inode(secondList);
    {
        TerminalSession session({testing::QuorvaneBinary(), "--headless"}, A.Env());
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.WaitForOutput("Please enter new password")) << session.Shown();

        // While nobody answers, a change in the other share is carried to its exchange folder. It
        // is made once that share's first scan has saved its list (replaced, so a new inode).
        ASSERT_TRUE(testing::WaitFor(
            [&] {
                session.Drain();
                return Inode(secondList) != listBefore;
            },
            std::chrono::seconds(60)))
            << session.Shown();
        testing::WriteFile(second + "/normal.txt", "an ordinary change");
        EXPECT_TRUE(testing::WaitFor(
            [&] {
                session.Drain();
                return testing::FileExists(second + ".exchange/normal.txt.encrypted") &&
                       TemporaryFiles(second + ".exchange").empty();
            },
            std::chrono::seconds(60)))
            << session.Shown();

        session.Type("guess\n");
        ASSERT_TRUE(session.WaitForOutput("The password does not open file")) << session.Shown();
        ASSERT_TRUE(session.WaitForOutput("Please enter new password")) << session.Shown();
        EXPECT_EQ(DecryptedFiles(), 0u);

        // Ending the program takes the open prompt back.
        session.Signal(SIGTERM);
        const auto status = session.Wait();
        ASSERT_TRUE(status.has_value()) << session.Shown();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session.Shown();
        EXPECT_TRUE(session.EchoIsOn());
    }

    // The share kept its password: what it encrypts now opens with it.
    testing::WriteFile(A.W("after.txt"), "written after the guess");
    const ProcessResult sync = Sync(A);
    EXPECT_EQ(sync.exitCode, 1) << Show(sync);  // the foreign files are still listed
    const ProcessResult decrypted =
        Cli(A, {"decrypt-file", A.E("after.txt.encrypted"), temp / "after.out", "--password-stdin"}, "mine\n");
    EXPECT_EQ(decrypted.exitCode, 0) << Show(decrypted);
    EXPECT_EQ(testing::ReadFile(temp / "after.out"), "written after the guess");

    {
        TerminalSession session({testing::QuorvaneBinary(), "--headless"}, A.Env());
        ASSERT_TRUE(session.Started());
        ASSERT_TRUE(session.WaitForOutput("Please enter new password")) << session.Shown();
        session.Type("theirs\n");
        EXPECT_TRUE(testing::WaitFor(
            [&] {
                session.Drain();
                return DecryptedFiles() == kForeignFiles && TemporaryFiles(A.working).empty();
            },
            std::chrono::seconds(120)))
            << session.Shown();
        EXPECT_EQ(testing::ReadFile(A.W("from-b/file7.txt")), "B's file 7");
        session.Signal(SIGTERM);
        const auto status = session.Wait();
        ASSERT_TRUE(status.has_value()) << session.Shown();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session.Shown();
    }
    // The answer that opened the files is the share's password now.
    ASSERT_TRUE(SyncClean(A));
}

// Run as a service, standard input is no terminal: nobody is asked, and the message says how to
// give the share its password.
TEST_F(ForeignPasswordTest, WithoutATerminalOnStandardInputNothingIsAsked) {
    TerminalSession session({testing::QuorvaneBinary(), "--headless"}, A.Env(), /*stdinFromNull=*/true);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForOutput("`quorvane share password 0`")) << session.Shown();
    EXPECT_TRUE(session.WaitForOutput("Cannot decrypt file")) << session.Shown();
    EXPECT_EQ(session.Shown().find("Please enter new password"), std::string::npos) << session.Shown();
    session.Signal(SIGTERM);
    const auto status = session.Wait();
    ASSERT_TRUE(status.has_value()) << session.Shown();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << session.Shown();
}

}  // namespace
}  // namespace quorvane::e2e
