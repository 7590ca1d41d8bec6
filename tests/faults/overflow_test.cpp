// A burst of changes in one folder larger than the kernel's queue of change events while
// `quorvane --headless` runs: the queue overflows and the details are lost, yet the share
// converges; every file reaches the cloud and arrives whole on the other computer.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "fault_support.h"
#include "platform/file_system.h"

namespace quorvane::faults {
namespace {

using e2e::Show;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t MaxQueuedEvents() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    std::size_t value = 0;
    in >> value;
    return value;
}

// A second reader of the same kind of events on the burst's folder that reads nothing until the
// burst is over: what it finds tells whether the events of the burst fit in one queue.
class EventProbe {
  public:
    explicit EventProbe(const std::string& folder) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE);
    }
    ~EventProbe() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Reads the queue: the events in it, and whether it overflowed.
    std::pair<std::size_t, bool> Read() {
        std::size_t events = 0;
        bool overflowed = false;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                overflowed = overflowed || (event->mask & IN_Q_OVERFLOW) != 0;
                ++events;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return {events, overflowed};
    }

  private:
    int m_fd = -1;
};

// Working name -> last-write time (as the program keeps it, in 100 ns ticks) of every file, from
// the working folder or (".encrypted" taken off) the exchange folder; none while a temporary file
// shows a copy under way.
std::optional<std::map<std::string, std::uint64_t>> Versions(const std::string& root, bool exchange) {
    std::map<std::string, std::uint64_t> versions;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (platform::IsTemporaryName(name)) return std::nullopt;
        const auto st = platform::StatPath(it->path().string());
        if (!st || !st->isRegular) continue;
        std::string relative = fs::relative(it->path(), root).string();
        if (exchange && relative.ends_with(".encrypted")) relative.resize(relative.size() - 10);
        versions[relative] = st->lastWriteTime;
    }
    return versions;
}

using OverflowTest = e2e::TwoComputers;

TEST_F(OverflowTest, ABurstThatOverflowsTheEventQueueStillConverges) {
    constexpr int kBefore = 1000;     // files of the folder before the burst
    constexpr int kNew = 8500;        // the burst: created (three events each),
    constexpr int kRewritten = 1000;  // rewritten (two or three),
    constexpr int kDeleted = 500;     // and deleted (one)
    const std::size_t queue = MaxQueuedEvents();
    ASSERT_GT(3 * kNew + 2 * kRewritten + kDeleted, queue) << "the burst would fit in the queue";

    Digests expected;
    const auto name = [](int i) { return "burst/f" + std::to_string(i) + ".txt"; };
    for (int i = 0; i < kBefore; ++i) WriteRecorded(expected, A.working, name(i), "before " + std::to_string(i));
    ShareAndJoin("pw");
    if (HasFatalFailure()) return;

    testing::ChildProcess headless({testing::QuorvaneBinary(), "--headless"}, A.Env());
    // Its watcher is up once it carried a file over on its own.
    testing::WriteFile(A.W("ready.txt"), "ready");
    expected["ready.txt"] = e2e::Sha256Hex("ready");
    ASSERT_TRUE(testing::WaitFor([&] { return testing::FileExists(A.E("ready.txt.encrypted")); }, 60s))
        << headless.ErrSoFar();

    // The burst lands while the program cannot read its events (a machine too busy to let it
    // run), so its queue overflows for certain; the probe shows the events did not fit.
    EventProbe probe(A.W("burst"));
    headless.Signal(SIGSTOP);
    for (int i = kBefore; i < kBefore + kNew; ++i)
        WriteRecorded(expected, A.working, name(i), "new " + std::to_string(i));
    for (int i = 0; i < kRewritten; ++i) WriteRecorded(expected, A.working, name(i), "rewritten " + std::to_string(i));
    for (int i = kRewritten; i < kRewritten + kDeleted; ++i) {
        ASSERT_EQ(::unlink(A.W(name(i)).c_str()), 0);
        expected.erase(name(i));
    }
    const auto [events, overflowed] = probe.Read();
    headless.Signal(SIGCONT);
    ASSERT_TRUE(overflowed) << events << " events fitted in a queue of " << queue;
    std::cout << kNew + kRewritten + kDeleted << " changes; the queue of " << queue << " events overflowed\n";

    // Every version of the working folder reaches the exchange folder, and nothing else is there.
    const auto start = std::chrono::steady_clock::now();
    bool converged = false;
    std::size_t behind = 0;
    for (auto deadline = start + 300s; !converged && std::chrono::steady_clock::now() < deadline;) {
        (void)headless.ErrSoFar();  // a full pipe would stop the program at its next line of output
        const auto working = Versions(A.working, false);
        const auto exchange = Versions(A.exchange, true);
        converged = working && exchange && *working == *exchange && working->size() == expected.size();
        if (working && exchange) {
            behind = 0;
            for (const auto& [file, time] : *working) behind += !exchange->contains(file) || exchange->at(file) != time;
            for (const auto& [file, time] : *exchange) behind += !working->contains(file);
        }
        if (!converged) std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(converged) << "the exchange folder did not catch up with the burst: " << behind << " files differ\n"
                           << headless.ErrSoFar();
    std::cout << "converged after "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
    headless.Signal(SIGTERM);
    const e2e::ProcessResult end = headless.Wait(60s);
    EXPECT_EQ(end.exitCode, 0) << Show(end);

    // The other computer decrypts every file whole.
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(SyncClean(B));
    EXPECT_TRUE(HoldsExactly(expected, A.working, "A's working folder"));
    EXPECT_TRUE(HoldsExactly(expected, B.working, "B's working folder"));
    EXPECT_TRUE(InAgreement());
}

}  // namespace
}  // namespace quorvane::faults
