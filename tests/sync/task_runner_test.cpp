// The task runner with short timings and hooks of the test's own: no pair service.
#include "sync/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/format.h"
#include "platform/thread_priority.h"
#include "task_test_support.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LogCapture;
using testing::Probe;
using testing::TestTask;
using testing::TestTaskOptions;
using testing::WaitUntil;

// Short waits, periodic calls far away, and a pool-full step far longer than any test, so
// that a task waiting for a free place can only be started by the remover's signal.
TaskRunnerTimings ShortTimings() {
    TaskRunnerTimings t;
    t.wait = 5ms;
    t.availabilityInterval = 1h;
    t.rescanInterval = 1h;
    t.poolLimit = 40;
    t.poolFullWaitStep = 1h;
    t.threadRetryDelay = 20ms;
    return t;
}

class RunnerTest : public ::testing::Test {
protected:
    void Start(TaskRunnerHooks hooks = {}, TaskRunnerTimings timings = ShortTimings()) {
        m_runner = std::make_unique<TaskRunner>(std::move(hooks), timings);
    }
    void TearDown() override {
        if (m_runner) m_runner->Stop();
        m_runner.reset();
    }
    std::unique_ptr<TestTask> Make(const std::string& name, int shareId, const std::string& identity,
                                   TestTaskOptions options = {}) {
        return std::make_unique<TestTask>(name, shareId, identity, m_probe, std::move(options));
    }
    void Submit(const std::string& name, int shareId, const std::string& identity, TestTaskOptions options = {}) {
        m_runner->SubmitTask(Make(name, shareId, identity, std::move(options)));
    }
    bool Idle() { return m_runner->Queue().Count() == 0 && m_runner->Pool().Count() == 0; }

    std::shared_ptr<Probe> m_probe = std::make_shared<Probe>();
    std::unique_ptr<TaskRunner> m_runner;
};

TEST_F(RunnerTest, SubmittedTasksRunOnceAndAreRetired) {
    Start();
    for (int i = 0; i < 10; ++i) Submit("t" + std::to_string(i), i % 3, "T" + std::to_string(i));
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == 10; }));
    EXPECT_EQ(m_probe->started.load(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(m_probe->Has("gone:t" + std::to_string(i) + "/0")) << i;
    EXPECT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_FALSE(m_runner->HasTaskForPair(0));
}

TEST_F(RunnerTest, TaskThreadTakesThePriorityTheTaskAsksFor) {
    Start();
    const int inherited = platform::GetCurrentThreadNice();
    std::mutex mutex;
    std::map<std::string, int> nices;
    const struct {
        const char* name;
        int priority;
        int expectedNice;
    } cases[] = {
        {"lowest", -2, 19},
        {"below-normal", -1, 10},
        {"keeps", kPriorityFromShare, inherited},
    };
    for (const auto& c : cases) {
        TestTaskOptions options;
        options.priority = c.priority;
        options.work = [&, name = std::string(c.name)](CTask&) {
            std::lock_guard lock(mutex);
            nices[name] = platform::GetCurrentThreadNice();
        };
        Submit(c.name, 1, c.name, options);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == 3; }));
    std::lock_guard lock(mutex);
    for (const auto& c : cases) EXPECT_EQ(nices[c.name], c.expectedNice) << c.name;
    EXPECT_EQ(platform::GetCurrentThreadNice(), inherited);
}

TEST_F(RunnerTest, ARunningSimilarTaskIsStoppedAndReplaced) {
    LogCapture log;
    Start();
    Gate neverOpened;
    TestTaskOptions held;
    held.gate = &neverOpened;
    Submit("older", 1, "ENCR1a.txt", held);
    ASSERT_TRUE(WaitUntil([&] { return m_probe->Has("start:older"); }));

    Submit("newer", 1, "ENCR1a.txt");
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == 2; }));
    EXPECT_TRUE(m_probe->Has("gone:older/1"));  // it noticed the stop through IsInterrupted
    EXPECT_TRUE(m_probe->Has("gone:newer/0"));
    // The older one had ended before the newer one began.
    EXPECT_LT(m_probe->Index("end:older"), m_probe->Index("start:newer"));
    EXPECT_EQ(log.Count("DEBUG: Found similarly running task - stop it\n"), 1);
}

TEST_F(RunnerTest, ATaskStoppedInItsStartDelayNeverRuns) {
    LogCapture log;
    Start();
    TestTaskOptions delayed;
    delayed.startDelayMs = 3600 * 1000;
    Submit("waiting-scan", 1, "SCANF1", delayed);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("DEBUG: Delay of task running\n"); }));

    Submit("new-scan", 1, "SCANF1");
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == 2; }));
    EXPECT_TRUE(log.Contains("DEBUG: Task canceled before execution\n"));
    EXPECT_FALSE(m_probe->Has("start:waiting-scan"));
    EXPECT_TRUE(m_probe->Has("gone:waiting-scan/3"));
    EXPECT_TRUE(m_probe->Has("gone:new-scan/0"));
    EXPECT_EQ(log.Count("DEBUG: Processed new task\n"), 2);
}

TEST_F(RunnerTest, TheTaskAfterAFullPoolStartsWhenOneIsRetired) {
    Start();
    constexpr int kLimit = 40;
    std::vector<std::unique_ptr<Gate>> gates;
    for (int i = 0; i < kLimit; ++i) {
        gates.push_back(std::make_unique<Gate>());
        TestTaskOptions held;
        held.gate = gates.back().get();
        Submit("held" + std::to_string(i), i, "HELD" + std::to_string(i), held);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_probe->started == kLimit; }));
    Submit("extra", 100, "EXTRA");
    // The runner has taken it from the queue but finds no free place.
    ASSERT_TRUE(WaitUntil([&] { return m_runner->Queue().Count() == 0; }));
    EXPECT_EQ(m_runner->Pool().Count(), static_cast<std::size_t>(kLimit));
    EXPECT_FALSE(m_probe->Has("start:extra"));

    gates[7]->Open();
    ASSERT_TRUE(WaitUntil([&] { return m_probe->Has("start:extra"); }));
    EXPECT_LT(m_probe->Index("end:held7"), m_probe->Index("start:extra"));
    for (auto& gate : gates) gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == kLimit + 1; }));
    EXPECT_LE(m_probe->mostRunning.load(), kLimit);
}

// Dirty shares as the pair service would report them, and the retry scans it would make.
struct DirtyShares {
    std::mutex mutex;
    std::vector<int> dirty;
    std::map<int, int> retriesMade;

    std::vector<int> Get() {
        std::lock_guard lock(mutex);
        return dirty;
    }
    void Set(std::vector<int> ids) {
        std::lock_guard lock(mutex);
        dirty = std::move(ids);
    }
    int Made(int id) {
        std::lock_guard lock(mutex);
        return retriesMade[id];
    }
};

// Holds the runner thread inside its availability call while armed, so that the queue
// fills without being drained.
struct RunnerBrake {
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = false;
    bool holding = false;

    void Call() {
        std::unique_lock lock(mutex);
        if (!armed) return;
        holding = true;
        cv.notify_all();
        cv.wait(lock, [this] { return !armed; });
        holding = false;
    }
    void Arm() {
        std::lock_guard lock(mutex);
        armed = true;
    }
    bool Holding() {
        std::lock_guard lock(mutex);
        return holding;
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            armed = false;
        }
        cv.notify_all();
    }
};

TEST_F(RunnerTest, DirtyShareGetsOneRetryScanAfterItsLastTaskEnds) {
    DirtyShares shares;
    RunnerBrake brake;
    TaskRunnerHooks hooks;
    hooks.availabilitySweep = [&] { brake.Call(); };
    hooks.dirtyPairs = [&] { return shares.Get(); };
    hooks.makeRetryScan = [&](int shareId) -> std::unique_ptr<CTask> {
        int made = 0;
        {
            std::lock_guard lock(shares.mutex);
            made = ++shares.retriesMade[shareId];
        }
        TestTaskOptions options;
        options.mode = 1;
        return Make(core::FormatText("retry%d-%d", shareId, made), shareId, core::FormatText("SCANF%d", shareId),
                    options);
    };
    TaskRunnerTimings timings = ShortTimings();
    timings.availabilityInterval = 0ms;  // the brake is looked at on every pass
    Start(hooks, timings);

    Gate gateA, gateB;
    TestTaskOptions a, b;
    a.gate = &gateA;
    b.gate = &gateB;
    Submit("a", 1, "ENCR1a", a);
    Submit("b", 2, "ENCR2b", b);
    ASSERT_TRUE(WaitUntil([&] { return m_probe->started == 2; }));
    brake.Arm();
    ASSERT_TRUE(WaitUntil([&] { return brake.Holding(); }));

    // Share 1's last task ends; share 2 still has one running, so it gets no retry yet.
    shares.Set({1, 2});
    gateA.Open();
    ASSERT_TRUE(WaitUntil([&] { return shares.Made(1) == 1 && m_runner->Queue().HasTaskForPair(1); }));
    EXPECT_EQ(shares.Made(2), 0);
    EXPECT_TRUE(m_runner->Pool().HasTaskForPair(2));

    // Share 2's task ends: both shares are asked for; share 1's second retry is dropped
    // because its first one still waits.
    gateB.Open();
    ASSERT_TRUE(WaitUntil([&] { return shares.Made(2) == 1; }));
    EXPECT_EQ(shares.Made(1), 2);
    EXPECT_TRUE(m_probe->Has("gone:retry1-2/unrun"));
    EXPECT_EQ(m_runner->Queue().Count(), 2U);

    // The retry scans complete (a later retirement must not ask for more).
    shares.Set({});
    brake.Release();
    ASSERT_TRUE(WaitUntil([&] { return m_probe->Has("gone:retry1-1/0") && m_probe->Has("gone:retry2-1/0"); }));
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    EXPECT_EQ(m_probe->CountPrefix("start:retry"), 2);
    EXPECT_EQ(shares.Made(1), 2);
    EXPECT_EQ(shares.Made(2), 1);
}

class RecordingTray : public IChangeTrayIcon {
public:
    void ChangeTrayIcon(TrayState state) override {
        std::lock_guard lock(m_mutex);
        m_states.push_back(state);
    }
    std::vector<TrayState> States() {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_states.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<TrayState> m_states;
};

class TrayTest : public RunnerTest {
protected:
    void SetUp() override { GetMessageService().SetTrayIconSink(m_tray); }
    void TearDown() override {
        RunnerTest::TearDown();
        GetMessageService().SetTrayIconSink(nullptr);
        GetMessageService().RemoveMessages(MessageError, -1);
        GetMessageService().SetPaused(false);
    }
    std::shared_ptr<RecordingTray> m_tray = std::make_shared<RecordingTray>();
};

TEST_F(TrayTest, BusyWhileTasksRunThenTheIdleStateWhenThePoolEmpties) {
    const struct {
        bool errors;
        bool paused;
        TrayState expected;
    } cases[] = {
        {false, false, TrayIdle},
        {false, true, TrayPaused},
        {true, false, TrayErrors},
        {true, true, TrayErrors},
    };
    LogCapture log;  // keeps the error messages' log lines off standard error
    Start();
    int round = 0;
    for (const auto& c : cases) {
        GetMessageService().RemoveMessages(MessageError, -1);
        if (c.errors) GetMessageService().PostUserMessage(77, MessageError, "tray test error");
        GetMessageService().SetPaused(c.paused);
        m_tray->Clear();
        const std::string name = "round" + std::to_string(round++);
        Submit(name, 1, name);
        ASSERT_TRUE(WaitUntil([&] { return m_probe->Has("gone:" + name + "/0") && Idle(); }));
        const auto states = m_tray->States();
        ASSERT_GE(states.size(), 2U);
        EXPECT_EQ(states.front(), TrayBusy) << name;
        EXPECT_EQ(states.back(), c.expected) << name;
    }
}

TEST_F(RunnerTest, StopEndsRunningTasksDeletesWaitingOnesAndLaterSubmissions) {
    TaskRunnerTimings timings = ShortTimings();
    timings.poolLimit = 1;
    Start({}, timings);
    Gate neverOpened;
    TestTaskOptions held;
    held.gate = &neverOpened;
    Submit("running", 1, "R", held);
    ASSERT_TRUE(WaitUntil([&] { return m_probe->Has("start:running"); }));
    Submit("waits-for-a-place", 2, "W");
    Submit("in-queue", 3, "Q");
    ASSERT_TRUE(WaitUntil([&] { return m_runner->Queue().Count() == 1; }));

    m_runner->Stop();
    EXPECT_FALSE(m_runner->IsRunning());
    EXPECT_EQ(m_probe->destroyed.load(), 3);
    EXPECT_TRUE(m_probe->Has("gone:running/1"));
    EXPECT_TRUE(m_probe->Has("gone:waits-for-a-place/unrun"));
    EXPECT_TRUE(m_probe->Has("gone:in-queue/unrun"));

    Submit("after-stop", 4, "A");
    EXPECT_TRUE(m_probe->Has("gone:after-stop/unrun"));
    EXPECT_EQ(m_probe->destroyed.load(), 4);
    EXPECT_EQ(m_probe->started.load(), 1);
    m_runner->Stop();  // a second stop does nothing
}

// A task is similar to a newer one (HasSimilarTask) from its submission to its end, also while the
// runner holds it between the queue and a full pool: work that checks for a newer task of the same
// file must see it there too.
TEST_F(RunnerTest, ATaskWaitingForAPlaceInTheFullPoolStillCountsAsSimilar) {
    auto timings = ShortTimings();
    timings.poolLimit = 1;
    Start({}, timings);
    Gate gate;
    TestTaskOptions held;
    held.gate = &gate;
    Submit("running", 1, "R", held);
    ASSERT_TRUE(WaitUntil([&] { return m_probe->Has("start:running"); }));
    Submit("waits-for-a-place", 2, "W");
    ASSERT_TRUE(WaitUntil([&] { return m_runner->Queue().Count() == 0; }));  // taken from the queue
    Submit("in-queue", 3, "Q");
    EXPECT_TRUE(m_runner->HasSimilarTask(TaskIdentity("R")));
    EXPECT_TRUE(m_runner->HasSimilarTask(TaskIdentity("W")));
    EXPECT_TRUE(m_runner->HasSimilarTask(TaskIdentity("Q")));
    EXPECT_FALSE(m_runner->HasSimilarTask(TaskIdentity("X")));

    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == 3; }));
    for (const char* identity : {"R", "W", "Q"}) EXPECT_FALSE(m_runner->HasSimilarTask(TaskIdentity(identity)));
}

struct HookCounts {
    std::atomic<int> availability{0};
    std::atomic<int> rescan{0};

    // Hooks that count the runner's periodic calls here.
    TaskRunnerHooks Hooks() {
        TaskRunnerHooks hooks;
        hooks.availabilitySweep = [this] { ++availability; };
        hooks.rescanWithoutNotification = [this] { ++rescan; };
        return hooks;
    }
};

TEST_F(RunnerTest, TheFirstPassMakesBothPeriodicCalls) {
    HookCounts counts;
    const TaskRunnerHooks hooks = counts.Hooks();
    TaskRunnerTimings timings = ShortTimings();
    timings.wait = 1h;  // only the submission wakes the runner
    Start(hooks, timings);
    Submit("wake", 1, "WAKE");
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == 1; }));
    EXPECT_EQ(counts.availability.load(), 1);
    EXPECT_EQ(counts.rescan.load(), 1);
}

TEST_F(RunnerTest, PeriodicCallsRecurWithoutSubmissions) {
    HookCounts counts;
    const TaskRunnerHooks hooks = counts.Hooks();
    TaskRunnerTimings timings = ShortTimings();
    timings.availabilityInterval = 10ms;
    timings.rescanInterval = 30ms;
    Start(hooks, timings);
    EXPECT_TRUE(WaitUntil([&] { return counts.availability >= 4 && counts.rescan >= 2; }));
}

TEST_F(RunnerTest, AnIdleRunnerStillWakesForItsPeriodicCalls) {
    // Nothing is submitted and the runner's longest sleep is an hour: it must wake when a periodic
    // call is due all the same (at most a second apart).
    HookCounts counts;
    const TaskRunnerHooks hooks = counts.Hooks();
    TaskRunnerTimings timings = ShortTimings();
    timings.wait = 1h;
    timings.availabilityInterval = 100ms;
    Start(hooks, timings);
    EXPECT_TRUE(WaitUntil([&] { return counts.availability >= 3; }));
    EXPECT_EQ(counts.rescan.load(), 1);
}

// Starts threads like std::thread, but fails the first `failures` times.
struct FailingStarter {
    std::atomic<int> failures;
    std::atomic<int> calls{0};

    std::thread operator()(std::function<void()> body) {
        ++calls;
        if (failures.fetch_sub(1) > 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    }
};

TEST_F(RunnerTest, ATaskWhoseThreadCannotBeMadeIsTriedAgainAfterThePause) {
    LogCapture log;
    FailingStarter starter{1};
    TaskRunnerHooks hooks;
    hooks.startThread = [&](std::function<void()> body) { return starter(std::move(body)); };
    Start(hooks);
    Submit("unlucky", 4, "U");
    ASSERT_TRUE(WaitUntil([&] { return m_probe->destroyed == 1; }));
    EXPECT_TRUE(m_probe->Has("gone:unlucky/0"));
    EXPECT_EQ(starter.calls.load(), 2);
    EXPECT_EQ(log.Count("ERROR: Unknown error. Cannot run task for pair 4.\n"), 1);
}

TEST_F(RunnerTest, AThreadFailureNeitherSpinsNorListsTheTaskTwice) {
    FailingStarter starter{1000000};
    HookCounts counts;
    TaskRunnerHooks hooks;
    hooks.startThread = [&](std::function<void()> body) { return starter(std::move(body)); };
    hooks.availabilitySweep = [&] { ++counts.availability; };  // counts the runner's passes
    TaskRunnerTimings timings = ShortTimings();
    timings.availabilityInterval = 0ms;
    timings.threadRetryDelay = 1h;
    {
        LogCapture log;  // keeps the expected error lines off standard error
        Start(hooks, timings);
        Submit("first", 4, "F");
        // Failed once, and back at the head of the queue.
        ASSERT_TRUE(WaitUntil([&] { return starter.calls == 1 && m_runner->Queue().HasTaskForPair(4); }));
        Submit("second", 5, "S");       // wakes the runner, which must still wait for the pause
        Submit("first-again", 6, "F");  // similar to the one waiting again: dropped
        const int passes = counts.availability;
        ASSERT_TRUE(WaitUntil([&] { return counts.availability >= passes + 5; }));
        EXPECT_EQ(starter.calls.load(), 1);
        EXPECT_EQ(m_runner->Pool().Count(), 0U);
        EXPECT_EQ(m_runner->Queue().Count(), 2U);
        EXPECT_TRUE(m_runner->Queue().HasTaskForPair(4));
        EXPECT_TRUE(m_probe->Has("gone:first-again/unrun"));
        m_runner->Stop();
    }
    EXPECT_EQ(m_probe->destroyed.load(), 3);
    EXPECT_EQ(m_probe->started.load(), 0);
}

// The process-wide runner is stopped for good by this test, so it runs in a child process.
TEST(ProcessTaskRunnerDeathTest, HooksSubmissionAndStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto probe = std::make_shared<Probe>();
            std::atomic<int> sweeps{0};
            TaskRunnerHooks hooks;
            hooks.availabilitySweep = [&] { ++sweeps; };
            SetTaskRunnerHooks(hooks);  // before the first use
            SubmitTask(std::make_unique<TestTask>("global", 1, "G", probe));
            const bool ran = WaitUntil([&] { return probe->Has("gone:global/0"); });
            const bool swept = sweeps.load() == 1;
            StopTaskRunner();
            SubmitTask(std::make_unique<TestTask>("late", 1, "L", probe));
            const bool deleted = probe->Has("gone:late/unrun") && !GetTaskRunner().IsRunning();
            std::exit(ran && swept && deleted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane
