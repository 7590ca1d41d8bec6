// `quorvane --headless` as a service runs it: it notices changes on its own, keeps other
// instances out of its data folder, and ends cleanly on SIGTERM.
#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "e2e_support.h"
#include "platform/file_system.h"
#include "platform/huge_page_heap.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WaitFor;
using testing::WriteFile;

using HeadlessTest = TwoComputers;

// A file is there once it exists under its final name and no temporary file waits beside it.
bool Arrived(const std::string& path, const std::string& root) {
    return FileExists(path) && TemporaryFiles(root).empty();
}

TEST_F(HeadlessTest, NoticesChangesByItselfAndEndsOnSigterm) {
    WriteFile(A.W("before.txt"), "there before the start");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    testing::ChildProcess headless({testing::QuorvaneBinary(), "--headless"}, A.Env());

    // The first synchronisation at start-up; from then on only the watcher can bring changes in
    // quickly (the periodic rescan is for shares without one).
    ASSERT_TRUE(WaitFor([&] { return Arrived(A.E("before.txt.encrypted"), A.exchange); }, std::chrono::seconds(60)))
        << headless.ErrSoFar();

    WriteFile(A.W("later/written while running.txt"), "new");
    EXPECT_TRUE(WaitFor([&] { return Arrived(A.E("later/written while running.txt.encrypted"), A.exchange); },
                        std::chrono::seconds(30)))
        << headless.ErrSoFar();

    // A file that another computer put into the cloud.
    WriteFile(B.W("from-b.txt"), "written on B");
    ASSERT_EQ(ShareAdd(B, "pw"), 0);
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(WaitFor([&] { return Arrived(A.W("from-b.txt"), A.working); }, std::chrono::seconds(30)))
        << headless.ErrSoFar();
    EXPECT_EQ(ReadFile(A.W("from-b.txt")), "written on B");

    // A second engine keeps out of the data folder while it runs (commands are answered by the
    // running one instead).
    const ProcessResult second = Cli(A, {"--headless"});
    EXPECT_EQ(second.exitCode, 5) << Show(second);
    EXPECT_NE(second.err.find("quorvane: Quorvane is already running\n"), std::string::npos) << Show(second);
    ProcessResult r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n");

    headless.Signal(SIGTERM);
    const ProcessResult end = headless.Wait(std::chrono::seconds(30));
    EXPECT_EQ(end.exitCode, 0) << Show(end);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.signal, 0);

    // Everything was left in agreement: the next instance finds nothing to do.
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    ASSERT_TRUE(SyncClean(B));
    EXPECT_TRUE(InAgreement());
}

// The engine starts itself again with the C library's heap on huge pages, where the system offers
// them: the same process under the same name, and it works as before.
TEST_F(HeadlessTest, RunsWithItsHeapOnHugePagesUnderItsOwnName) {
    WriteFile(A.W("before.txt"), "there before the start");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    testing::ChildProcess headless({testing::QuorvaneBinary(), "--headless"}, A.Env());
    ASSERT_TRUE(WaitFor([&] { return Arrived(A.E("before.txt.encrypted"), A.exchange); }, std::chrono::seconds(60)))
        << headless.ErrSoFar();

    const std::string proc = "/proc/" + std::to_string(headless.Pid());
    EXPECT_EQ(ReadFile(proc + "/comm"), "quorvane\n");
    if (platform::SystemOffersHugePages()) {
        std::string environment = ReadFile(proc + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        EXPECT_NE(("\n" + environment).find("\nGLIBC_TUNABLES=glibc.malloc.hugetlb=1\n"), std::string::npos);
    }

    headless.Signal(SIGTERM);
    EXPECT_EQ(headless.Wait(std::chrono::seconds(30)).exitCode, 0);
}

// True when a line of `text` is the local time ("2026-12-16 10:31:02") and then what `fits` accepts.
template <typename Fits>
bool HasStampedLineWhere(const std::string& text, const Fits& fits) {
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, stamp) && fits(line.substr(20))) return true;
    }
    return false;
}

bool HasStampedLine(const std::string& text, const std::string& rest) {
    return HasStampedLineWhere(text, [&rest](const std::string& line) { return line == rest; });
}

// One line per thing done and per error, each with the local time: by default what was done and
// the errors, with --verbose the scans as well, with --quiet the errors alone.
TEST_F(HeadlessTest, SaysWhatItDidWithTheTimeAtTheLevelAsked) {
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    struct Case {
        std::vector<std::string> options;
        bool actions;
        bool scans;
    };
    const Case cases[] = {
        {{}, true, false},
        {{"--verbose"}, true, true},
        {{"--quiet"}, false, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        const std::string tag = std::to_string(round++);
        const std::string file = "round" + tag + "/new\x01.txt";
        WriteFile(A.W(file), "made for round " + tag);
        // A name this program never makes, in the exchange folder: an error at every level.
        const std::string odd = A.E("odd" + tag + ".encrypted.encrypted");
        WriteFile(odd, "not ours");
        std::vector<std::string> args{testing::QuorvaneBinary(), "--headless"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        testing::ChildProcess headless(args, A.Env());
        ASSERT_TRUE(WaitFor(
            [&] {
                return headless.ErrSoFar().find(odd) != std::string::npos &&
                       Arrived(A.E(file + ".encrypted"), A.exchange);
            },
            std::chrono::seconds(60)))
            << headless.ErrSoFar();
        // Ended before the lines are read: all it did is said by then.
        headless.Signal(SIGTERM);
        const ProcessResult end = headless.Wait(std::chrono::seconds(30));
        EXPECT_EQ(end.exitCode, 0) << Show(end);

        const std::string encrypted = "encrypted round" + tag + "/new\\x01.txt (share \"Plans\")";
        EXPECT_EQ(HasStampedLine(end.err, encrypted), c.actions) << end.err;
        EXPECT_EQ(HasStampedLine(end.err, "scan started (share \"Plans\")"), c.scans) << end.err;
        EXPECT_EQ(HasStampedLine(end.err, "scan ended (share \"Plans\")"), c.scans) << end.err;
        EXPECT_TRUE(HasStampedLineWhere(end.err, [&odd](const std::string& line) {
            return line.starts_with("error: " + odd);
        })) << end.err;
        // The name's control character never reaches the output as it is.
        EXPECT_EQ(end.err.find('\x01'), std::string::npos) << end.err;
    }
}

}  // namespace
}  // namespace quorvane::e2e
