// The task model and the task queue.
#include "sync/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/format.h"
#include "sync/task_lists.h"
#include "task_test_support.h"

namespace quorvane {
namespace {

using testing::LogCapture;
using testing::Probe;
using testing::TestTask;
using testing::TestTaskOptions;

// Pinned numbers catch a change of encoding or byte order that comparing one computed identity
// with another would miss. The row with ö, ß and € would expose a conversion that merely widens
// each UTF-8 byte to 16 bits. The empty text has no bytes to hash and gives 0.
TEST(TaskIdentity, IsTheCrc32OfTheUtf16leText) {
    // Reference values computed independently over the UTF-16LE bytes of each text.
    const struct {
        const char* text;
        std::uint32_t crc;
    } cases[] = {
        {"SCANF1", 0xedfa5b0cU},
        {"SCANF0", 0xf4e16a4dU},
        {"ENCR3docs/a.txt", 0x259648ceU},
        {"DECR3docs/a.txt", 0x16874409U},
        {"ENCR3Gr\u00f6\u00dfe/\u20ac.txt", 0x9b79361bU},
        {"", 0x0U},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskIdentity(c.text), c.crc) << c.text;
    EXPECT_EQ(TaskIdentity(core::FormatText("SCANF%d", 1)), 0xedfa5b0cU);
}

// The queue treats equal identities as similar, so a collision here would drop real work. The
// first pair differs only in its prefix, the second only in the share number, 1 against 11.
TEST(TaskIdentity, EncryptAndDecryptOfOneFileAreNotSimilar) {
    EXPECT_NE(TaskIdentity("ENCR3docs/a.txt"), TaskIdentity("DECR3docs/a.txt"));
    EXPECT_NE(TaskIdentity("SCANF1"), TaskIdentity("SCANF11"));
}

TEST(Task, RunFlagStartDelayAndCreationLog) {
    // The capture has to exist before the task, because the creation line is logged while the task
    // is being constructed.
    LogCapture log;
    auto probe = std::make_shared<Probe>();
    TestTaskOptions options;
    options.startDelayMs = 5000;
    TestTask task("t", 7, "SCANF7", probe, options);
    EXPECT_TRUE(log.Contains("DEBUG: ->Created Task for pair 7\n"));
    EXPECT_EQ(task.GetShareId(), 7);
    EXPECT_EQ(task.GetTaskId(), TaskIdentity("SCANF7"));
    EXPECT_EQ(task.GetStartDelay(), 5000U);
    task.SetStartDelay(20);
    EXPECT_EQ(task.GetStartDelay(), 20U);

    EXPECT_FALSE(task.IsInterrupted());
    EXPECT_FALSE(IsStopRequested(&task));
    EXPECT_FALSE(task.IsFinished());
    // Stopping only raises the flag that both ways of asking must see. The task never ran, so its
    // result stays at the initial 3.
    task.Stop();
    EXPECT_TRUE(task.IsInterrupted());
    EXPECT_TRUE(IsStopRequested(&task));
    EXPECT_EQ(task.GetResult(), 3);  // nothing ran
}

// The smallest concrete file task, leaving the priority and file name logic to the base class.
// Share 4 with "a/b.txt" gets the identity text "ENCR4a/b.txt". The name is copied, not moved,
// into the first base argument because another argument reads it too.
class FileTask : public CSyncFileObjTask {
public:
    FileTask(int shareId, std::string name, int priority)
        : CSyncFileObjTask(shareId, name, TaskIdentity(core::FormatText("ENCR%d%s", shareId, name)), priority) {}
    int ProcessTask() override { return 0; }
};

// An own priority of 0 is a real choice and beats the share's -2. Only kPriorityFromShare defers
// to the lookup, and it comes back unchanged when there is no lookup or no such share.
TEST(SyncFileObjTask, PriorityIsItsOwnElseTheSharesElseNone) {
    const struct {
        int own;
        bool lookupInstalled;
        std::optional<int> sharePriority;  // nullopt: no such share
        int expected;
    } cases[] = {
        {0, true, -2, 0},
        {-2, false, std::nullopt, -2},
        {kPriorityFromShare, true, -1, -1},
        {kPriorityFromShare, true, 0, 0},
        {kPriorityFromShare, true, std::nullopt, kPriorityFromShare},
        {kPriorityFromShare, false, std::nullopt, kPriorityFromShare},
    };
    for (const auto& c : cases) {
        // No task here uses share -99, so the value shows whether the lookup was called and with
        // which id.
        int askedFor = -99;
        if (c.lookupInstalled) {
            // The lambda refers to locals of this iteration, so each pass must replace or clear
            // the lookup before it creates its task.
            SetSharePriorityLookup([&](int shareId) {
                askedFor = shareId;
                return c.sharePriority;
            });
        } else {
            SetSharePriorityLookup(nullptr);
        }
        FileTask task(4, "a/b.txt", c.own);
        EXPECT_EQ(task.GetPriority(), c.expected) << c.own << " " << c.lookupInstalled;
        if (c.own == kPriorityFromShare && c.lookupInstalled) {
            EXPECT_EQ(askedFor, 4);
        }
    }
    // The lookup outlives the test body, so it must not keep a lambda with dead references. The
    // last row already clears it; this holds even if the rows are reordered.
    SetSharePriorityLookup(nullptr);

    FileTask named(4, "a/b.txt", 0);
    EXPECT_EQ(named.GetFileName(), "a/b.txt");
    EXPECT_EQ(named.GetTaskId(), TaskIdentity("ENCR4a/b.txt"));
    FileTask unnamed(4, "", 0);
    EXPECT_TRUE(unnamed.GetFileName().empty());
}

// ---- queue ----

class QueueTest : public ::testing::Test {
protected:
    // Tasks made here are never run in these tests, so each one's destruction is recorded as
    // "gone:<name>/unrun".
    std::unique_ptr<TestTask> Make(const std::string& name, int shareId, const std::string& identity, int mode = 0) {
        TestTaskOptions options;
        options.mode = mode;
        return std::make_unique<TestTask>(name, shareId, identity, m_probe, options);
    }

    std::shared_ptr<Probe> m_probe = std::make_shared<Probe>();
    CTasksQueue m_queue;
};

TEST_F(QueueTest, ASimilarTaskWaitingAbsorbsTheNewOneWhateverItsMode) {
    EXPECT_TRUE(m_queue.AddTask(Make("scan-mode0", 1, "SCANF1", 0)));
    // The mode is not part of the identity, so the waiting mode 0 task stays and the mode 2 one is
    // refused.
    EXPECT_FALSE(m_queue.AddTask(Make("scan-mode2", 1, "SCANF1", 2)));
    EXPECT_TRUE(m_probe->Has("gone:scan-mode2/unrun"));  // deleted at once
    EXPECT_TRUE(m_queue.AddTask(Make("scan-share2", 2, "SCANF2")));
    EXPECT_TRUE(m_queue.AddTask(Make("encrypt", 1, "ENCR1a")));
    EXPECT_EQ(m_queue.Count(), 3U);

    auto head = m_queue.TakeNextTask();
    ASSERT_NE(head, nullptr);
    auto* scan = dynamic_cast<TestTask*>(head.get());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->Name(), "scan-mode0");
    EXPECT_EQ(scan->Mode(), 0);

    // Once the waiting one has left the queue, a similar task may wait again.
    EXPECT_TRUE(m_queue.AddTask(Make("scan-again", 1, "SCANF1", 2)));
    // The repeated scan was added last and so comes out last, although its twin had once been
    // first. It was accepted while that twin was still alive in head: only waiting tasks block
    // similar ones. Each task taken here is a temporary that lives just long enough for the
    // comparison.
    EXPECT_EQ(dynamic_cast<TestTask*>(m_queue.TakeNextTask().get())->Name(), "scan-share2");
    EXPECT_EQ(dynamic_cast<TestTask*>(m_queue.TakeNextTask().get())->Name(), "encrypt");
    EXPECT_EQ(dynamic_cast<TestTask*>(m_queue.TakeNextTask().get())->Name(), "scan-again");
    // An empty queue answers with null at once instead of waiting for a task.
    EXPECT_EQ(m_queue.TakeNextTask(), nullptr);
    EXPECT_EQ(m_queue.Count(), 0U);
}

TEST_F(QueueTest, HasTaskForPairFollowsAdditionsAndRemovals) {
    EXPECT_FALSE(m_queue.HasTaskForPair(1));
    ASSERT_TRUE(m_queue.AddTask(Make("a", 1, "A")));
    ASSERT_TRUE(m_queue.AddTask(Make("b", 1, "B")));
    ASSERT_TRUE(m_queue.AddTask(Make("c", 2, "C")));
    EXPECT_FALSE(m_queue.AddTask(Make("a2", 3, "A")));  // dropped: does not count for share 3
    EXPECT_TRUE(m_queue.HasTaskForPair(1));
    EXPECT_TRUE(m_queue.HasTaskForPair(2));
    EXPECT_FALSE(m_queue.HasTaskForPair(3));
    (void)m_queue.TakeNextTask();
    // Pair 1 had two waiting tasks, so taking "a" still leaves "b". Only the second take turns the
    // answer to false, and "c" keeps pair 2 present.
    EXPECT_TRUE(m_queue.HasTaskForPair(1));
    (void)m_queue.TakeNextTask();
    EXPECT_FALSE(m_queue.HasTaskForPair(1));
    EXPECT_TRUE(m_queue.HasTaskForPair(2));
}

TEST_F(QueueTest, AReturnedTaskGoesToTheHeadUnlessANewerSimilarOneWaits) {
    ASSERT_TRUE(m_queue.AddTask(Make("first", 1, "A")));
    ASSERT_TRUE(m_queue.AddTask(Make("second", 2, "B")));
    auto first = m_queue.TakeNextTask();
    // The returned task goes ahead of "second", which had been waiting all along, so giving a task
    // back does not cost it its turn.
    EXPECT_TRUE(m_queue.ReturnTask(std::move(first)));
    EXPECT_EQ(dynamic_cast<TestTask*>(m_queue.TakeNextTask().get())->Name(), "first");

    auto second = m_queue.TakeNextTask();
    ASSERT_TRUE(m_queue.AddTask(Make("newer", 2, "B")));
    // The caller gives up ownership even when the return is refused: the older task is deleted
    // unrun, and the one left waiting is "newer".
    EXPECT_FALSE(m_queue.ReturnTask(std::move(second)));
    EXPECT_TRUE(m_probe->Has("gone:second/unrun"));
    EXPECT_EQ(m_queue.Count(), 1U);
}

TEST_F(QueueTest, CloseDeletesTheWaitingTasksAndRefusesLaterOnes) {
    ASSERT_TRUE(m_queue.AddTask(Make("a", 1, "A")));
    ASSERT_TRUE(m_queue.AddTask(Make("b", 2, "B")));
    m_queue.Close();
    EXPECT_EQ(m_probe->destroyed.load(), 2);
    EXPECT_EQ(m_queue.Count(), 0U);
    EXPECT_FALSE(m_queue.HasTaskForPair(1));
    // A closed queue still takes ownership of what it refuses, so the count of destroyed tasks
    // goes from 2 to 3.
    EXPECT_FALSE(m_queue.AddTask(Make("late", 3, "C")));
    EXPECT_EQ(m_probe->destroyed.load(), 3);
    EXPECT_EQ(m_queue.TakeNextTask(), nullptr);
}

}  // namespace
}  // namespace quorvane
