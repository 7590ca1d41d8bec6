// The command line and the running program: with a headless instance running, every command is
// answered by it (and says the same as without it); the instance can be paused, asked and ended.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "control/control_client.h"
#include "control/control_socket.h"
#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using namespace std::chrono_literals;
using testing::FileExists;
using testing::WaitFor;
using testing::WriteFile;

class ControlTest : public TwoComputers {
  protected:
    std::string SocketPath() const { return control::ControlSocketPath(A.AppData()).value_or(""); }

    bool Answers() const {
        control::ControlRequest request;
        request.command = "status";
        return control::SendRequest(SocketPath(), request, 30s).outcome == control::ClientOutcome::Answered;
    }

    // A headless instance of A that answers on its socket.
    std::unique_ptr<testing::ChildProcess> StartInstance(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{testing::QuorvaneBinary(), "--headless"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto instance = std::make_unique<testing::ChildProcess>(args, A.Env());
        EXPECT_TRUE(WaitFor([&] { return Answers(); }, 60s)) << instance->ErrSoFar();
        return instance;
    }

    nlohmann::json Status() {
        const ProcessResult r = Cli(A, {"status", "--json"});
        EXPECT_EQ(r.exitCode, 0) << Show(r);
        nlohmann::json status = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_TRUE(status.is_object()) << r.out;
        return status;
    }
};

// Results compared whole: exit status and both streams.
::testing::AssertionResult SameResult(const ProcessResult& alone, const ProcessResult& answered) {
    if (alone.exitCode == answered.exitCode && alone.out == answered.out && alone.err == answered.err)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "on its own:\n"
                                         << Show(alone) << "\nanswered by the instance:\n"
                                         << Show(answered);
}

TEST_F(ControlTest, CommandsSayTheSameWithAndWithoutARunningInstance) {
    WriteFile(A.W("plan.txt"), "first");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const std::string second = temp / "second";
    const std::string secondExchange = temp / "A/Cloud/second.exchange";

    // A password changed on its own here, and back by the instance below.
    const ProcessResult passwordAlone = Cli(A, {"share", "password", "0", "--password-stdin"}, "pw\nnext\n");

    // A table of commands run once on their own and once answered by the instance; each row
    // leaves the state as it found it, so both runs start alike.
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {{"share", "list"}, ""},
        {{"sync", "--timeout", "120"}, ""},
        {{"share", "remove", "99"}, ""},
        {{"share", "password", "0", "--password-stdin"}, "wrong\nnew\n"},
        {{"share", "password", "99", "--password-stdin"}, "pw\nnew\n"},
        {{"share", "password", "0", "--password-stdin"}, "next\n\n"},
        {{"share", "add", second, A.exchange, "--password-stdin"}, "pw\n"},
        {{"sync", "--confirm-deletions", "42"}, ""},
        {{"share", "confirm-folders", "0"}, ""},
        {{"share", "confirm-folders", "99"}, ""},
        {{"share", "restore-folder", "99"}, ""},
        {{"sync", "--quiet"}, ""},
    };
    std::vector<ProcessResult> alone;
    for (const Case& c : cases) alone.push_back(Cli(A, c.args, c.input));
    // A script asks for silence: a clean synchronisation prints nothing at all.
    EXPECT_EQ(alone.back().out + alone.back().err, "") << Show(alone.back());
    // A share added and removed: the same answers.
    const ProcessResult addAlone = Cli(A, {"share", "add", second, secondExchange, "--password-stdin"}, "pw\n");
    ASSERT_EQ(addAlone.exitCode, 0) << Show(addAlone);
    const ProcessResult removeAlone = Cli(A, {"share", "remove", "1"});

    auto instance = StartInstance();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(SameResult(alone[i], Cli(A, cases[i].args, cases[i].input))) << cases[i].args[0];

    // Now the running instance owns the list: the new share is its own at once.
    const ProcessResult add = Cli(A, {"share", "add", second, secondExchange, "--password-stdin"}, "pw\n");
    ASSERT_EQ(add.exitCode, 0) << Show(add);
    const int added = std::stoi(add.out);
    EXPECT_EQ(add.out, std::to_string(added) + "\n") << Show(add);
    // The same words as on its own, but for the id.
    const auto withoutId = [](std::string text) {
        const auto at = text.find("share ") + 6;
        return text.erase(at, text.find(' ', at) - at);
    };
    EXPECT_EQ(withoutId(add.err), withoutId(addAlone.err));
    nlohmann::json status = Status();
    ASSERT_EQ(status["shares"].size(), 2u) << status.dump();
    EXPECT_EQ(status["shares"][1]["id"], added);
    EXPECT_EQ(status["shares"][1]["working"], second);
    const ProcessResult remove = Cli(A, {"share", "remove", std::to_string(added)});
    EXPECT_TRUE(SameResult(removeAlone, remove));
    EXPECT_TRUE(SameResult(passwordAlone, Cli(A, {"share", "password", "0", "--password-stdin"}, "next\npw\n")));

    // A file written now is encrypted by the instance's synchronisation, which the command waits for.
    WriteFile(A.W("later.txt"), "second");
    const ProcessResult sync = Cli(A, {"sync", "--timeout", "120"});
    EXPECT_EQ(sync.exitCode, 0) << Show(sync);
    EXPECT_TRUE(FileExists(A.E("later.txt.encrypted")));

    // Commands that would replace the list under the instance's feet say how to go on instead.
    const struct {
        std::vector<std::string> args;
        const char* command;
    } held[] = {
        {{"share", "restore"}, "share restore"},
        {{"share", "add", second, secondExchange, "--start-over", "--password-stdin"}, "share add --start-over"}};
    for (const auto& c : held) {
        const ProcessResult r = Cli(A, c.args, "pw\n");
        EXPECT_EQ(r.exitCode, 1) << Show(r);
        EXPECT_EQ(r.err, std::string("quorvane: the running Quorvane holds the list of shares: end it first (`quorvane "
                                     "quit`), then run `quorvane ") +
                             c.command + "` again\n")
            << Show(r);
    }
    EXPECT_TRUE(Answers());

    const ProcessResult quit = Cli(A, {"quit"});
    EXPECT_EQ(quit.exitCode, 0) << Show(quit);
    const ProcessResult end = instance->Wait(30s);
    EXPECT_EQ(end.exitCode, 0) << Show(end);
}

// What a synchronisation of A did, summed up on one line: the same whether `sync` runs on its own or
// is answered by a running instance (paused, so that its watchers do the work of neither).
TEST_F(ControlTest, SyncSumsUpWhatItDidTheSameWithAndWithoutARunningInstance) {
    const std::vector<std::string> rounds{"alone", "answered"};
    for (const std::string& p : rounds)
        for (const char* name : {"-gone-a.txt", "-gone-b.txt", "-both.txt"}) WriteFile(A.W(p + name), "first " + p);
    ShareAndJoin("pw");

    // On B: a new file, a deletion and an edit that is newer than A's; on A: a new file, a deletion
    // and an older edit of the same file, which is kept as a backup.
    auto changeBothSides = [&](const std::string& p) {
        WriteFile(B.W(p + "-from-b.txt"), "made on B");
        ASSERT_EQ(::unlink(B.W(p + "-gone-b.txt").c_str()), 0);
        WriteFile(B.W(p + "-both.txt"), "B's edit");
        ASSERT_TRUE(SyncClean(B));
        ASSERT_TRUE(CloudSync());
        WriteFile(A.W(p + "-new.txt"), "made on A");
        ASSERT_EQ(::unlink(A.W(p + "-gone-a.txt").c_str()), 0);
        WriteFile(A.W(p + "-both.txt"), "A's edit");
        ShiftMtime(A.W(p + "-both.txt"), -100);
    };
    auto expectedLine = [&](const std::string& p) {
        std::string backup;
        for (const auto& [name, file] : Snapshot(A.working))
            if (name.starts_with(p + "-both") && name != p + "-both.txt") backup = A.W(name);
        EXPECT_FALSE(backup.empty()) << Describe(Snapshot(A.working));
        // The backup is a new file of the working folder: the same synchronisation encrypts it.
        return "synchronised: 2 encrypted, 2 decrypted, deleted 1 in the working folder and 1 in the exchange folder, "
               "1 backup made (\"" +
               backup + "\"), no errors\n";
    };

    changeBothSides(rounds[0]);
    const ProcessResult alone = Cli(A, {"sync", "--timeout", "300"});
    EXPECT_EQ(alone.exitCode, 0) << Show(alone);
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(alone.out, expectedLine(rounds[0]));

    auto instance = StartInstance();
    ASSERT_EQ(Cli(A, {"sync", "--quiet"}).exitCode, 0);
    ASSERT_EQ(Cli(A, {"pause"}).exitCode, 0);
    changeBothSides(rounds[1]);
    const ProcessResult answered = Cli(A, {"sync", "--timeout", "300"});
    EXPECT_EQ(answered.exitCode, 0) << Show(answered);
    EXPECT_EQ(answered.err, "");
    EXPECT_EQ(answered.out, expectedLine(rounds[1]));
    ASSERT_EQ(Cli(A, {"quit"}).exitCode, 0);
    EXPECT_EQ(instance->Wait(30s).exitCode, 0);
}

TEST_F(ControlTest, StatusPauseResumeErrorsAndQuit) {
    WriteFile(A.W("plan.txt"), "first");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);

    // Without an instance: the saved state, and the controls say that nothing runs.
    nlohmann::json status = Status();
    EXPECT_EQ(status["program"], "not running");
    ASSERT_EQ(status["shares"].size(), 1u) << status.dump();
    EXPECT_EQ(status["shares"][0]["name"], "Plans");
    EXPECT_EQ(status["shares"][0]["exchange"], A.exchange);
    for (const char* command : {"pause", "resume", "quit"}) {
        const ProcessResult r = Cli(A, {command});
        EXPECT_EQ(r.exitCode, 5) << command << Show(r);
        EXPECT_EQ(r.err, "quorvane: Quorvane is not running\n") << command;
    }

    auto instance = StartInstance();
    ASSERT_EQ(Cli(A, {"sync"}).exitCode, 0);
    status = Status();
    EXPECT_EQ(status["program"], "idle") << status.dump();
    EXPECT_EQ(status["shares"][0]["state"], "active");
    EXPECT_EQ(status["shares"][0]["toEncrypt"], 0);
    EXPECT_EQ(status["shares"][0]["errors"], 0);
    EXPECT_EQ(status["shares"][0]["heldDeletions"], false);

    ASSERT_EQ(Cli(A, {"pause"}).exitCode, 0);
    status = Status();
    EXPECT_EQ(status["program"], "paused") << status.dump();
    EXPECT_EQ(status["shares"][0]["state"], "paused");
    ASSERT_EQ(Cli(A, {"resume"}).exitCode, 0);
    status = Status();
    EXPECT_EQ(status["shares"][0]["state"], "active") << status.dump();

    // A file the share cannot read stands as an error until it is mended.
    WriteFile(A.W("locked.txt"), "secret");
    ASSERT_EQ(::chmod(A.W("locked.txt").c_str(), 0), 0);
    if (::access(A.W("locked.txt").c_str(), R_OK) != 0) {  // root reads any file
        EXPECT_EQ(Cli(A, {"sync", "--timeout", "60"}).exitCode, 1);
        const ProcessResult errors = Cli(A, {"errors"});
        EXPECT_EQ(errors.exitCode, 0);
        EXPECT_NE(errors.out.find("locked.txt"), std::string::npos) << Show(errors);
    }
    const ProcessResult text = Cli(A, {"status"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("share 0 \"Plans\": active\n"), std::string::npos) << Show(text);

    const ProcessResult quit = Cli(A, {"quit"});
    EXPECT_EQ(quit.exitCode, 0) << Show(quit);
    EXPECT_EQ(instance->Wait(30s).exitCode, 0);
    EXPECT_FALSE(platform::PathExists(SocketPath()));
}

TEST_F(ControlTest, CloseRunningAsksThroughTheSocketAndFallsBackToTheSignal) {
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    for (const char* option : {"-closeRunning", "--close-running"}) {
        auto first = StartInstance();
        auto second = StartInstance({option});
        const ProcessResult end = first->Wait(60s);
        EXPECT_EQ(end.exitCode, 0) << option << Show(end);
        ASSERT_TRUE(second->IsRunning()) << option;
        ASSERT_TRUE(WaitFor([&] { return Answers(); }, 60s)) << second->ErrSoFar();
        // Without its socket, the running one is still ended, by the signal.
        ASSERT_EQ(::unlink(SocketPath().c_str()), 0);
        testing::ChildProcess third({testing::QuorvaneBinary(), "--headless", option}, A.Env());
        EXPECT_EQ(second->Wait(60s).exitCode, 0) << option;
        ASSERT_TRUE(WaitFor([&] { return FileExists(SocketPath()); }, 60s)) << third.ErrSoFar();
        ASSERT_EQ(Cli(A, {"quit"}).exitCode, 0);
        EXPECT_EQ(third.Wait(30s).exitCode, 0);
    }
    const ProcessResult help = Cli(A, {"--help"});
    EXPECT_NE(help.out.find("-closeRunning"), std::string::npos) << help.out;
}

TEST_F(ControlTest, ManyStatusRequestsDuringALargeSyncAreAllAnswered) {
    for (int i = 0; i < 2000; ++i) WriteFile(A.W("many/" + std::to_string(i % 20) + "/" + std::to_string(i)), "x");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    // Nobody reads the instance's standard error until it ends: its line per file fills the pipe,
    // which must never hold up the instance.
    auto instance = StartInstance();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&] {
            control::ControlRequest request;
            request.command = "status";
            request.arguments = {{"json", true}};
            const auto r = control::SendRequest(SocketPath(), request, 120s);
            if (r.outcome == control::ClientOutcome::Answered && r.reply.exitCode == 0 &&
                nlohmann::json::parse(r.reply.out, nullptr, false).is_object())
                ++answered;
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(answered.load(), 100);
    // Garbage on the socket changes nothing and the instance goes on.
    control::ControlRequest unknown;
    unknown.command = "format-disk";
    const auto refused = control::SendRequest(SocketPath(), unknown, 30s);
    ASSERT_EQ(refused.outcome, control::ClientOutcome::Answered);
    EXPECT_TRUE(refused.reply.refusal);
    EXPECT_EQ(Cli(A, {"sync", "--timeout", "300"}).exitCode, 0);
    std::size_t encrypted = 0;
    for (const auto& [name, file] : Snapshot(A.exchange)) encrypted += name.ends_with(".encrypted") ? 1 : 0;
    EXPECT_EQ(encrypted, 2000u);
    ASSERT_EQ(Cli(A, {"quit"}).exitCode, 0);
    EXPECT_EQ(instance->Wait(60s).exitCode, 0);
}

}  // namespace
}  // namespace quorvane::e2e
