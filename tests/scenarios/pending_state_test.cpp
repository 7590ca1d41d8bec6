// A pending state never outlives its task: the list of versions must not keep "a copy is under
// way" for a copy that is done or that no task will make, or a later scan copies an older version
// over a newer one by the pending columns of the decision table.
#include "scenario_fixture.h"
#include "sync/task_lists.h"

namespace quorvane::scenario {
namespace {

class PendingStates : public ScenarioTest {};

// Both sides already hold the recorded version (the copy was made, its outcome not saved): an
// ordinary scan records the file as synced instead of keeping the pending state for ever.
TEST_F(PendingStates, AgreeingSidesOfAPendingRecordAreRecordedAsSynced) {
    for (const FileState pending : {FileState::EncryptPending, FileState::DecryptPending}) {
        State initial;
        initial.Synced("a.txt", "copied", T(2));
        initial.records[0].state = pending;
        Run(initial, ScanOnChange);
        ExpectState(State().Synced("a.txt", "copied", T(2)));
        StopEngine();
    }
}

// An ordinary scan (the sweep of a share without a watcher, a change elsewhere) meets a decryption
// that is still owed: it must leave the share unfinished, so that a retry makes the copy, instead
// of saving the pending state and calling the share clean. A pending record read from a list file
// does not say which version both sides held before, so the working file it replaces is kept.
TEST_F(PendingStates, AnOrdinaryScanThatSkipsAPendingDecryptionLeavesTheShareUnfinished) {
    State initial;
    initial.Synced("a.txt", "old", T(1));
    initial.exchange[0] = {"a.txt.encrypted", "from the cloud", T(2)};
    initial.records[0] = {"a.txt.encrypted", T(2), FileState::DecryptPending};
    Run(initial, ScanOnChange);
    State expected;
    expected.SyncedFromExchange("a.txt", "from the cloud", T(2));
    expected.Synced("a-*.txt", "old", T(1));
    ExpectState(expected);
}

struct ModeUpgrade {
    ScanMode waiting;
    ScanMode submitted;
    ScanMode runs;
};

// A scan asked for while one of the same share waits in the queue is not lost to the waiting one:
// the waiting scan runs in the more thorough of the two modes.
TEST(ScanQueue, AWaitingScanTakesTheMoreThoroughModeOfANewOne) {
    const ModeUpgrade cases[] = {
        {ScanOnChange, ScanFull, ScanFull},
        {ScanOnChange, ScanNewPassword, ScanNewPassword},
        {ScanOnChange, ScanDirtyRetry, ScanDirtyRetry},
        {ScanDirtyRetry, ScanOnChange, ScanDirtyRetry},
        {ScanFull, ScanOnChange, ScanFull},
        {ScanNewPassword, ScanFull, ScanNewPassword},
    };
    for (const auto& c : cases) {
        CTasksQueue queue;
        ASSERT_TRUE(queue.AddTask(std::make_unique<CScanFoldersTask>(7, c.waiting)));
        EXPECT_FALSE(queue.AddTask(std::make_unique<CScanFoldersTask>(7, c.submitted)));
        // Another share's scan is a task of its own.
        EXPECT_TRUE(queue.AddTask(std::make_unique<CScanFoldersTask>(8, ScanOnChange)));
        auto first = queue.TakeNextTask();
        ASSERT_TRUE(first);
        EXPECT_EQ(static_cast<CScanFoldersTask&>(*first).GetMode(), c.runs) << c.waiting << " then " << c.submitted;
        EXPECT_EQ(queue.Count(), 1u);
    }
}

// A scan that replaces a similar one in the pool (a change replacing a retry that waits out its
// back-off) keeps the replaced one's mode where that is more thorough.
TEST(ScanQueue, AReplacingScanKeepsTheReplacedOnesMode) {
    const ModeUpgrade cases[] = {
        {ScanDirtyRetry, ScanOnChange, ScanDirtyRetry},
        {ScanFull, ScanOnChange, ScanFull},
        {ScanOnChange, ScanFull, ScanFull},
    };
    for (const auto& c : cases) {
        CScanFoldersTask replaced(7, c.waiting);
        CScanFoldersTask replacing(7, c.submitted);
        replacing.TakeOver(replaced);
        EXPECT_EQ(replacing.GetMode(), c.runs) << c.waiting << " replaced by " << c.submitted;
    }
}

}  // namespace
}  // namespace quorvane::scenario
