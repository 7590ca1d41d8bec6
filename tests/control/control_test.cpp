/*
 * Tests the control channel from the inside out: first the encoding of requests and replies as
 * single lines of JSON, then the check of the socket's folder, then a real server on a Unix socket
 * in a temporary folder. The server's handler echoes the command's name and counts its calls in
 * `handled`, so a test can tell a request that was refused from one that got through. Ask goes
 * through the real client, while Raw sends bytes the client would not. Both need `path`, which
 * StartServer sets, or the test itself when it puts something else there. Tests about a second
 * user fork a child that changes its uid and reports back through a pipe.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/control_client.h"
#include "control/control_protocol.h"
#include "control/control_server.h"
#include "control/control_socket.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvane::control {
namespace {

using namespace std::chrono_literals;

TEST(ControlProtocol, MalformedRequestsAreRefusedWithAReason) {
    struct Case {
        // `reason` need only occur somewhere in the reported problem, so the wording around it may
        // change.
        const char* line;
        const char* reason;
    };
    // A value of the wrong type is treated like a missing one: the version "1" as a string is no
    // version, and the command 7 is no command.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"version\":1,\"command\":\"status\"", "not valid JSON"},
        {"[1,2]", "not a JSON object"},
        {"{\"command\":\"status\"}", "no protocol version"},
        {"{\"version\":\"1\",\"command\":\"status\"}", "no protocol version"},
        {"{\"version\":2,\"command\":\"status\"}", "version 2 is not spoken"},
        {"{\"version\":1}", "names no command"},
        {"{\"version\":1,\"command\":\"\"}", "names no command"},
        {"{\"version\":1,\"command\":7}", "names no command"},
        {"{\"version\":1,\"command\":\"status\",\"arguments\":[]}", "arguments are not a JSON object"},
    };
    for (const Case& c : cases) {
        // New for each case, so a reason left by the case before cannot pass for this one.
        std::string problem;
        EXPECT_FALSE(DecodeRequest(c.line, &problem)) << c.line;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.line << " gave: " << problem;
    }
}

// Brackets nested ten thousand deep (20 KB) would take the parser's stack with them: refused
// before parsing. Brackets inside a string are text, not nesting.
TEST(ControlProtocol, DeepNestingIsRefusedBeforeParsing) {
    // The brackets are balanced, so the depth is the one thing to object to.
    const std::string deep = "{\"version\":1,\"command\":\"x\",\"arguments\":{\"a\":" + std::string(10000, '[') +
                             std::string(10000, ']') + "}}";
    std::string problem;
    EXPECT_FALSE(DecodeRequest(deep, &problem));
    EXPECT_NE(problem.find("nests arrays or objects too deeply"), std::string::npos) << problem;
    // Without a place for the reason; the result alone tells of the refusal.
    EXPECT_FALSE(DecodeReply("{\"version\":1,\"exit\":0,\"x\":" + std::string(10000, '[') + "}", nullptr));

    // A hundred brackets, an escaped quote and a brace, all in one string. A depth count that took
    // the escaped quote for the end of the string would go on to count the brace as nesting.
    const std::string brackets = "{\"version\":1,\"command\":\"x\",\"arguments\":{\"name\":\"" +
                                 std::string(100, '[') + "\\\"{\"}}";
    const auto decoded = DecodeRequest(brackets, &problem);
    ASSERT_TRUE(decoded) << problem;
    EXPECT_EQ(decoded->arguments["name"], std::string(100, '[') + "\"{");
}

TEST(ControlProtocol, RequestsAndRepliesSurviveTheirEncoding) {
    ControlRequest request;
    request.command = "share add";
    // The line break in the path must be escaped on the way, since a bare one would end the
    // request early.
    request.arguments = {{"working", "/home/u/a \"b\"\nc"}, {"password", "p\xc3\xa4ss"}};
    std::string encoded = EncodeRequest(request);
    ASSERT_EQ(encoded.back(), '\n');
    // The first line break found is also the last character, so there is no other.
    ASSERT_EQ(encoded.find('\n'), encoded.size() - 1) << "one line";
    // The decoders are given the line without its line break.
    encoded.pop_back();
    auto decoded = DecodeRequest(encoded, nullptr);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->command, request.command);
    EXPECT_EQ(decoded->arguments, request.arguments);

    ControlReply reply;
    reply.exitCode = 3;
    reply.out = "1\tname\n";
    reply.err = "quorvane: wrong\n";
    std::string line = EncodeReply(reply);
    line.pop_back();
    auto back = DecodeReply(line, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->exitCode, 3);
    EXPECT_EQ(back->out, reply.out);
    EXPECT_EQ(back->err, reply.err);
    // A command that failed with exit code 3 is still a reply; a refusal is told apart by its own
    // field, not by the exit code.
    EXPECT_FALSE(back->refusal);
}

TEST(ControlSocket, FolderMustBeTheUsersAlone) {
    testing::TempFolder temp;
    const std::string fresh = temp / "fresh";
    // The result is a problem, if there is one, so false means that the folder is ready.
    EXPECT_FALSE(PrepareSocketFolder(fresh));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string open = temp / "open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    // Set with chmod because the mode given to mkdir is reduced by the umask.
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    const std::string link = temp / "link";
    // Leads to the folder accepted above, so being a link is the only reason left to turn it down.
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    const std::string file = temp / "file";
    testing::WriteFile(file, "x");
    for (const std::string& bad : {open, link, file}) EXPECT_TRUE(PrepareSocketFolder(bad)) << bad;
}

// A server whose handler answers with the command's name and counts what reached it.
class ControlServerTest : public ::testing::Test {
  protected:
    // An ASSERT that fails in here ends this helper and not the test that called it.
    void StartServer(ControlServerLimits limits = {}) {
        const std::string folder = temp / "run";
        ASSERT_FALSE(PrepareSocketFolder(folder));
        path = folder + "/control.sock";
        server = std::make_unique<ControlServer>(
            [this](const ControlRequest& request, const std::function<bool()>&) {
                // Atomic, as the count is raised in the server's handler and read by the test.
                ++handled;
                ControlReply reply;
                reply.out = request.command + "\n";
                return reply;
            },
            limits);
        std::string problem;
        ASSERT_TRUE(server->Start(path, &problem)) << problem;
    }

    // Only reads the fixture's `path`, so several threads may call it at once.
    ClientResult Ask(const std::string& command) {
        ControlRequest request;
        request.command = command;
        return SendRequest(path, request, 30s);
    }

    // Connects, sends `bytes` as they are and returns the reply line (empty without one).
    std::string Raw(const std::string& bytes, bool shutdownWrite = false) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a connection closed by the server into an error here; otherwise
            // SIGPIPE would end the whole test program.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the server may stop reading an oversized request
            sent += static_cast<std::size_t>(n);
        }
        // Closes just the sending side: the server sees the end of the input and can still send
        // its reply.
        if (shutdownWrite) ::shutdown(fd, SHUT_WR);
        std::string reply;
        char buffer[4096];
        // Reads until the server closes the connection, or until nothing has come for 30 seconds.
        // The result can therefore hold more than one line, and callers cut it at the first line
        // break.
        for (;;) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 30000) <= 0) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        return reply;
    }

    testing::TempFolder temp;
    std::string path;
    std::atomic<int> handled{0};
    // Declared last and so destroyed first: the handler uses `handled` through `this`, which must
    // still be there while the server shuts down.
    std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerTest, AnswersItsOwnUserAndMakesThePrivateSocket) {
    StartServer();
    struct stat st {};
    // lstat does not follow links, so a link to a socket would not pass.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const ClientResult result = Ask("status");
    ASSERT_EQ(result.outcome, ClientOutcome::Answered) << result.problem;
    EXPECT_EQ(result.reply.out, "status\n");
    EXPECT_FALSE(result.reply.refusal);
    server->Stop();
    // NotRunning, and not Failed, is how the client tells that nobody is there from a refusal to
    // talk.
    EXPECT_EQ(Ask("status").outcome, ClientOutcome::NotRunning) << "the socket goes with the server";
}

TEST_F(ControlServerTest, BadRequestsGetAnErrorAndTheServerGoesOn) {
    ControlServerLimits limits;
    limits.maxRequestBytes = 1024;
    limits.requestTimeLimit = 300ms;
    StartServer(limits);
    struct Case {
        std::string bytes;
        bool shutdownWrite;
        const char* reason;
    };
    // The second case passes the limit of 1024 bytes with its 4096 letters. The third never
    // finishes its line and runs into the 300 ms. The fourth is complete JSON, yet without its
    // line break it is not a request. In the last, the first line break already ends an empty
    // request.
    const Case cases[] = {
        {"this is not json\n", false, "not valid JSON"},
        {"{\"version\":1,\"command\":\"x\",\"arguments\":\"" + std::string(4096, 'a') + "\"}\n", false,
         "larger than 1024 bytes"},
        {"{\"version\":1,\"command\":\"st", false, "did not arrive in time"},  // a slow client
        {"{\"version\":1,\"command\":\"status\"}", true, "ended before its end of line"},
        {std::string(100, '\n'), false, "not valid JSON"},
    };
    for (const Case& c : cases) {
        const std::string line = Raw(c.bytes, c.shutdownWrite);
        ASSERT_FALSE(line.empty()) << c.reason;
        auto reply = DecodeReply(line.substr(0, line.find('\n')), nullptr);
        ASSERT_TRUE(reply) << line;
        ASSERT_TRUE(reply->refusal) << line;
        EXPECT_NE(reply->refusal->find(c.reason), std::string::npos) << *reply->refusal;
        EXPECT_EQ(reply->exitCode, kRefusedExitCode);
        // A good request after each bad one shows that the server still serves.
        const ClientResult after = Ask("after");
        ASSERT_EQ(after.outcome, ClientOutcome::Answered) << after.problem;
        EXPECT_EQ(after.reply.out, "after\n");
    }
    // Five cases, each followed by one "after": a bad request that got through would make the
    // count higher than 5.
    EXPECT_EQ(handled.load(), static_cast<int>(std::size(cases))) << "only the good requests reached the handler";
}

TEST_F(ControlServerTest, ASlowClientHoldsUpNobodyElse) {
    ControlServerLimits limits;
    // Longer than the 30 seconds Ask allows. If the server dealt with one client at a time, the
    // slow one would still hold it when Ask gives up, and the test would fail.
    limits.requestTimeLimit = 60s;
    StartServer(limits);
    const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // One byte and no line break, so this request stays unfinished while the other client asks.
    ASSERT_EQ(::send(slow, "{", 1, MSG_NOSIGNAL), 1);
    const ClientResult other = Ask("other");
    EXPECT_EQ(other.outcome, ClientOutcome::Answered) << other.problem;
    ::close(slow);
}

TEST_F(ControlServerTest, ManyClientsAtOnceAreAllAnswered) {
    ControlServerLimits limits;
    limits.maxConnections = 4;  // most of them wait in the queue
    StartServer(limits);
    constexpr int kClients = 100;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < kClients; ++i) {
        // `i` is captured by value, because the loop changes it while the threads run.
        clients.emplace_back([this, i, &answered] {
            const ClientResult r = Ask("c" + std::to_string(i));
            // Compared with the thread's own number, so an answer given to the wrong client does
            // not count.
            if (r.outcome == ClientOutcome::Answered && r.reply.out == "c" + std::to_string(i) + "\n") ++answered;
        });
    }
    // Joined before the count is read, and before `answered`, which the threads refer to, goes
    // away.
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered.load(), kClients);
}

TEST_F(ControlServerTest, AnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    StartServer();
    // Opened up on purpose: only the peer check stands between the other user and the handler.
    ASSERT_EQ(::chmod((temp / "run").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    // Connecting to a Unix socket needs write permission on it.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child gets only the calling thread, so the server goes on serving in the parent alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group goes first: once the uid is no longer root's, setgid would be refused. The
        // child leaves with _exit so that it runs no destructors on its copy of the fixture, which
        // share the folder and socket with the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        // Raw bytes: our own client would not even talk through a folder of another user.
        ControlRequest request;
        request.command = "status";
        const std::string line = Raw(EncodeRequest(request));
        const auto reply = DecodeReply(line.substr(0, line.find('\n')), nullptr);
        // The refusal's text, "served" if the handler answered, or "failed: " and whatever came if
        // that was no reply.
        const std::string verdict = reply && reply->refusal ? *reply->refusal : reply ? "served" : "failed: " + line;
        (void)!::write(pipeFds[1], verdict.data(), verdict.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent has closed its writing end, so reading ends when the child exits; with that end
    // still open it would wait forever.
    std::string verdict;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) verdict.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 10 means that the child could not change its user, and then its verdict says
    // nothing about the server.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(verdict.find("only its own user"), std::string::npos) << verdict;
    EXPECT_EQ(handled.load(), 0);
}

// The client sends its request (which may hold passwords) only to a program of its own user, found
// in a folder that nobody else can write.
TEST_F(ControlServerTest, TheClientTalksOnlyToItsOwnUser) {
    StartServer();
    // The server is the user's own; what is wrong is just that others could now put another socket
    // in its place.
    ASSERT_EQ(::chmod((temp / "run").c_str(), 0777), 0);
    ClientResult r = Ask("share add");
    EXPECT_EQ(r.outcome, ClientOutcome::Failed);
    EXPECT_NE(r.problem.find("other users can write to the folder"), std::string::npos) << r.problem;
    EXPECT_NE(r.problem.find("nothing was sent"), std::string::npos) << r.problem;
    EXPECT_EQ(handled.load(), 0);
    // The same server answers once the mode is back, so the folder's mode was what held the client
    // off.
    ASSERT_EQ(::chmod((temp / "run").c_str(), 0700), 0);
    r = Ask("status");
    EXPECT_EQ(r.outcome, ClientOutcome::Answered) << r.problem;
}

TEST_F(ControlServerTest, AServerOfAnotherUserHearsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const std::string folder = temp / "run";
    ASSERT_FALSE(PrepareSocketFolder(folder));
    path = folder + "/control.sock";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Bound before the fork, while still root: the folder has mode 0700, so the other user could
    // not create the socket in it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Listens as another user at our socket's path and answers whatever arrives.
        ::close(pipeFds[0]);
        // Listening comes after the change of user, because Linux tells a connecting client the
        // credentials in force when listen was called. Called earlier, it would make the socket
        // look like root's.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 1) != 0) ::_exit(10);
        pollfd waiting{listener, POLLIN, 0};
        // Exit code 11 means that no client connected within 30 seconds.
        if (::poll(&waiting, 1, 30000) != 1) ::_exit(11);
        const int fd = ::accept(listener, nullptr, nullptr);
        std::string heard;
        char buffer[4096];
        for (;;) {
            pollfd in{fd, POLLIN, 0};
            // Two seconds of silence are taken as the end of the request, so a client that stays
            // connected and sends nothing does not hold up the child.
            if (::poll(&in, 1, 2000) <= 0) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            heard.append(buffer, static_cast<std::size_t>(got));
        }
        // A proper reply, so a client that left out the check of the user would report Answered
        // and fail the test.
        const std::string reply = "{\"version\":1,\"exit\":0,\"stdout\":\"served\\n\",\"stderr\":\"\"}\n";
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        (void)!::write(pipeFds[1], heard.data(), heard.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ::close(listener);
    // The child listens as soon as it is the other user; until then the connection is refused.
    ClientResult r;
    ASSERT_TRUE(testing::WaitFor(
        [&] {
            r = Ask("share add");
            // NotRunning is tried again, as the child may not listen yet; any other outcome ends
            // the wait and is judged below.
            return r.outcome != ClientOutcome::NotRunning;
        },
        30s));
    EXPECT_EQ(r.outcome, ClientOutcome::Failed);
    EXPECT_NE(r.problem.find("it runs as another user, uid 65534"), std::string::npos) << r.problem;
    std::string heard;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) heard.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Needed for the next check to mean anything: a child that gave up early would also have
    // written nothing to the pipe.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(heard, "") << "the request reached another user";
}

TEST_F(ControlServerTest, AnythingButAnOldSocketAtThePathIsKept) {
    const std::string folder = temp / "run";
    ASSERT_FALSE(PrepareSocketFolder(folder));
    path = folder + "/control.sock";
    testing::WriteFile(path, "not a socket");
    // The handler is just there to make a server; Start is expected to fail before any request.
    ControlServer blocked([](const ControlRequest&, const std::function<bool()>&) { return ControlReply{}; });
    std::string problem;
    EXPECT_FALSE(blocked.Start(path, &problem));
    // The file must also keep its content: Start may neither remove it nor write over it to make
    // room for the socket.
    EXPECT_EQ(testing::ReadFile(path), "not a socket");
}

}  // namespace
}  // namespace quorvane::control
