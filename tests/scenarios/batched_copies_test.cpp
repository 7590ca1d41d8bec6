// New small files of one folder are encrypted together, several to a task with one flush to disk.
// Each must still end as a task of its own would end it, across the batches' limits (folder, count,
// size), and a file that meanwhile got a task of its own is left to that task.
#include "scenario_fixture.h"
#include "sync/file_tasks.h"

namespace quorvane::scenario {
namespace {

class BatchedCopies : public ScenarioTest {};

std::string Content(int i, std::size_t size = 0) {
    std::string text = "file " + std::to_string(i) + " ";
    if (size > text.size()) text.resize(size, static_cast<char>('a' + i % 26));
    return text;
}

TEST_F(BatchedCopies, EveryNewFileEndsSyncedWhateverBatchItFalls) {
    State initial;
    State expected;
    const auto add = [&](const std::string& name, const std::string& content, int second) {
        initial.working.push_back({name, content, T(second)});
        expected.Synced(name, content, T(second));
    };
    // More than two batches' worth in one folder, with a large file and an empty one among them.
    const int many = static_cast<int>(2 * CEncryptBatchTask::kMostFiles) + 5;
    for (int i = 0; i < many; ++i) add("many/f" + std::to_string(i) + ".txt", Content(i), i);
    add("many/large.bin", Content(1, CEncryptBatchTask::kLargestFile + 1), 100);
    add("many/empty.txt", "", 101);
    // Folders of a few files, of one file, the root, and a folder below a batched one.
    add("few/a.txt", Content(200), 200);
    add("few/b.txt", Content(201), 201);
    add("one/only.txt", Content(300), 300);
    add("top.txt", Content(400), 400);
    add("many/deeper/x.txt", Content(500), 500);
    add("many/deeper/y.txt", Content(501), 501);
    Run(initial);
    ExpectState(expected);
}

// The batch waits in the queue while the file "dir/b.txt" is saved again and a task of its own is
// asked for it (as the scan of that change would): the batch leaves it, and that task copies the
// newer version once, without meeting a copy already placed by the batch.
TEST_F(BatchedCopies, AFileWithATaskOfItsOwnIsLeftToIt) {
    State initial;
    initial.working = {{"dir/a.txt", "a", T(1)}, {"dir/b.txt", "b first", T(2)}, {"dir/c.txt", "c", T(3)}};
    Build(initial);
    auto options = Options();
    options.runnerTimings.poolLimit = 1;  // one task at a time, in queue order
    StartEngine(options);
    CurrentPairService()->PauseContinueAllPairs(true);  // no watcher: the test asks for every scan
    LogFile log(m_scratch + "/log");

    const auto first = std::make_shared<Gate>();
    const auto second = std::make_shared<Gate>();
    const auto firstStarted = std::make_shared<std::atomic<bool>>(false);
    const auto secondStarted = std::make_shared<std::atomic<bool>>(false);
    SubmitTask(std::make_unique<BlockingTask>("first", first, firstStarted));
    ASSERT_TRUE(WaitFor([&] { return firstStarted->load(); }));
    SubmitScan(ScanFull);
    SubmitTask(std::make_unique<BlockingTask>("second", second, secondStarted));  // the batch waits behind it
    first->Open();
    ASSERT_TRUE(WaitFor([&] { return secondStarted->load(); }));
    ASSERT_TRUE(HasFileTasks(kShare)) << "the scan queued no copy";
    WriteWorking({"dir/b.txt", "b second", T(4)});
    SubmitTask(std::make_unique<CEncryptTask>(kShare, "dir/b.txt", ExpectedDestination{true, 0}, false, 8));
    second->Open();
    Settle();

    ExpectState(State()
                    .Synced("dir/a.txt", "a", T(1))
                    .Synced("dir/b.txt", "b second", T(4))
                    .Synced("dir/c.txt", "c", T(3)));
    EXPECT_EQ(log.Count("it is not replaced"), 0) << log.Text();
}

}  // namespace
}  // namespace quorvane::scenario
