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
    const int many = static_cast<int>(2 * CEncryptBatchTask::MostFiles()) + 5;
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

// What happens while a batch of "dir/a.txt", "dir/b.txt" and "dir/c.txt" waits in the queue, and
// the state expected once all is done. Nothing may be copied twice: a copy meeting one already
// placed would leave its record to the next scan, and a file saved in between to a needless backup.
class BatchWaits;
struct WhileQueued {
    std::string name;
    std::function<void(BatchWaits&)> meanwhile;
    State expected;
};

std::ostream& operator<<(std::ostream& out, const WhileQueued& c) { return out << c.name; }

class BatchWaits : public ScenarioTest, public ::testing::WithParamInterface<WhileQueued> {
  public:
    void Working(const FileItem& file) { WriteWorking(file); }
    // A scan run here and now, ahead of the tasks waiting in the queue; what it hands out queues behind them.
    static void ScanNow(ScanMode mode) {
        CScanFoldersTask scan(kShare, mode);
        scan.SetStartDelay(0);
        EXPECT_EQ(scan.ProcessTask(), 0);
    }
    // A task of the file's own, as a scan that saw no encrypted copy asks for it.
    static void OwnTask(const std::string& name) {
        SubmitTask(std::make_unique<CEncryptTask>(kShare, name, ExpectedDestination{true, 0}, false, 8));
    }
};

std::vector<WhileQueued> WhileQueuedCases() {
    const auto abc = [](const std::string& b, std::uint64_t bTime) {
        return State().Synced("dir/a.txt", "a", T(1)).Synced("dir/b.txt", b, bTime).Synced("dir/c.txt", "c", T(3));
    };
    return {
        // A scan of the change asks for a task of the file's own: the batch leaves the file to it.
        {"AFileSavedAgainGetsATaskOfItsOwn",
         [](BatchWaits& t) {
             t.Working({"dir/b.txt", "b second", T(4)});
             BatchWaits::OwnTask("dir/b.txt");
         },
         abc("b second", T(4))},
        // A whole scan (as "Synchronize all" asks for) takes up the batch's files again, beside a
        // new one: the files handed out are not put in a second batch.
        {"AWholeScanMeetsThemAndANewFile",
         [](BatchWaits& t) {
             t.Working({"dir/b.txt", "b second", T(4)});
             t.Working({"dir/d.txt", "d", T(5)});
             BatchWaits::ScanNow(ScanFull);
         },
         abc("b second", T(4)).Synced("dir/d.txt", "d", T(5))},
    };
}

TEST_P(BatchWaits, NothingIsCopiedTwice) {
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
    GetParam().meanwhile(*this);
    second->Open();
    Settle();

    ExpectState(GetParam().expected);
    EXPECT_EQ(log.Count("it is not replaced"), 0) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchWaits, ::testing::ValuesIn(WhileQueuedCases()),
                         [](const ::testing::TestParamInfo<WhileQueued>& row) { return row.param.name; });

// "dir/b.txt" of a batch gets a task of its own while the batch is about to place it: the task runs
// before the batch places the file (two places in the pool), or after (one place, in queue order).
// One of the two places the file, and the other, finding it there, leaves the record the first
// made: seen when the next file is about to be placed, before any scan could mend it.
struct PlacedByBoth {
    std::string name;
    std::size_t poolLimit;
    bool ownTaskFirst;
};

std::ostream& operator<<(std::ostream& out, const PlacedByBoth& c) { return out << c.name; }

class BatchAndOwnTask : public ScenarioTest, public ::testing::WithParamInterface<PlacedByBoth> {
  protected:
    void TearDown() override {
        SetBeforePlacingHook({});
        ScenarioTest::TearDown();
    }
};

TEST_P(BatchAndOwnTask, NeitherDropsTheRecordOfTheOther) {
    const PlacedByBoth& c = GetParam();
    State initial;
    initial.working = {{"dir/a.txt", "a", T(1)}, {"dir/b.txt", "b", T(2)}, {"dir/c.txt", "c", T(3)}};
    Build(initial);
    auto options = Options();
    options.runnerTimings.poolLimit = c.poolLimit;
    StartEngine(options);
    CurrentPairService()->PauseContinueAllPairs(true);  // no watcher: the test asks for every copy
    LogFile log(m_scratch + "/log");

    // The file whose placement comes after both copies of "dir/b.txt" ended: the batch's next file,
    // or a file whose task queues behind the own task.
    const std::string probe = c.ownTaskFirst ? "dir/c.txt" : "z.txt";
    std::atomic<bool> asked{false};
    std::mutex seenMutex;
    std::optional<std::vector<RecordItem>> seen;
    SetBeforePlacingHook([&](const std::string& name) {
        if (name == "dir/b.txt" && !asked.exchange(true)) {  // the batch's placement
            SubmitTask(std::make_unique<CEncryptTask>(kShare, "dir/b.txt", ExpectedDestination{true, 0}, false, 1));
            if (c.ownTaskFirst) {
                EXPECT_TRUE(WaitFor([&] {
                    for (const auto& r : RecordsInMemory())
                        if (r.name == "dir/b.txt") return r.state == FileState::Synced;
                    return false;
                })) << "the task of its own did not place the file";
            } else {
                WriteWorking({"z.txt", "z", T(5)});
                SubmitTask(std::make_unique<CEncryptTask>(kShare, "z.txt", ExpectedDestination{true, 0}, false, 1));
            }
        } else if (name == probe) {
            std::lock_guard lock(seenMutex);
            seen = RecordsInMemory();
        }
    });
    SubmitScan(ScanFull);
    Settle();

    std::lock_guard lock(seenMutex);
    ASSERT_TRUE(seen) << "no placement of " << probe;
    const auto b = std::find_if(seen->begin(), seen->end(), [](const RecordItem& r) { return r.name == "dir/b.txt"; });
    ASSERT_NE(b, seen->end()) << "the record of dir/b.txt was dropped";
    EXPECT_EQ(b->state, FileState::Synced);
    EXPECT_EQ(b->time, T(2));
    State expected =
        State().Synced("dir/a.txt", "a", T(1)).Synced("dir/b.txt", "b", T(2)).Synced("dir/c.txt", "c", T(3));
    if (!c.ownTaskFirst) {
        // Copied by a task that no scan asked for: no record, and no later scan reads its folder.
        expected.working.push_back({"z.txt", "z", T(5)});
        expected.exchange.push_back({"z.txt.encrypted", "z", T(5)});
    }
    ExpectState(expected);
    EXPECT_EQ(log.Count("it is not replaced"), 1) << "the file was placed once" << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchAndOwnTask,
                         ::testing::Values(PlacedByBoth{"TheOwnTaskPlacesItFirst", 2, true},
                                           PlacedByBoth{"TheBatchPlacesItFirst", 1, false}),
                         [](const ::testing::TestParamInfo<PlacedByBoth>& row) { return row.param.name; });

}  // namespace
}  // namespace quorvane::scenario
