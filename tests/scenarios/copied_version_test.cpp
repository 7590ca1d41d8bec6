// A copy records the version it copied. The source may change between the scan that chose the
// copy and the copy itself (a file saved again while the copy waited in the queue): the copy then
// carries the newer version, and recorded under the scan's version it would look to the next scan
// like a change made on the other side, so that the next edit met a conflict and a needless
// dated backup.
#include "scenario_fixture.h"
#include "sync/file_tasks.h"

namespace quorvane::scenario {
namespace {

class CopiedVersion;
struct SourceChange {
    std::string name;
    State initial;
    // The source saved again after the scan chose the copy, before the copy starts.
    std::function<void(CopiedVersion&)> beforeCopy;
    // A change made after the copy, before the next scan.
    std::function<void(CopiedVersion&)> afterCopy;
    State expected;
};

std::ostream& operator<<(std::ostream& out, const SourceChange& c) { return out << c.name; }

class CopiedVersion : public ScenarioTest, public ::testing::WithParamInterface<SourceChange> {
  public:
    void Working(const FileItem& file) { WriteWorking(file); }
    void Exchange(const FileItem& file) { WriteExchange(file, m_password); }
};

std::vector<SourceChange> SourceChanges() {
    return {
        {"AnEncryptionOfAFileSavedAgainWhileQueued",
         [] {
             State s;
             s.Synced("a.txt", "first", T(1));
             s.working[0] = {"a.txt", "second", T(2)};
             return s;
         }(),
         [](CopiedVersion& t) {
             t.Working({"a.txt", "third", T(3)});
         },
         [](CopiedVersion& t) {
             t.Working({"a.txt", "fourth", T(4)});
         },
         State().Synced("a.txt", "fourth", T(4))},
        {"ADecryptionOfAFileTheCloudReplacedWhileQueued",
         [] {
             State s;
             s.Synced("a.txt", "first", T(1));
             s.exchange[0] = {"a.txt.encrypted", "second", T(2)};
             return s;
         }(),
         [](CopiedVersion& t) {
             t.Exchange({"a.txt.encrypted", "third", T(3)});
         },
         [](CopiedVersion& t) {
             t.Working({"a.txt", "my edit", T(4)});
         },
         State().Synced("a.txt", "my edit", T(4))},
    };
}

TEST_P(CopiedVersion, TheNextChangeIsNoConflict) {
    const SourceChange& c = GetParam();
    Build(c.initial);
    auto options = Options();
    options.runnerTimings.poolLimit = 1;  // one task at a time, in queue order
    StartEngine(options);
    // No watcher: its scans would find the copy in agreement before the change after it is made.
    CurrentPairService()->PauseContinueAllPairs(true);

    std::shared_ptr<Gate> gates[3] = {std::make_shared<Gate>(), std::make_shared<Gate>(), std::make_shared<Gate>()};
    std::shared_ptr<std::atomic<bool>> started[3] = {std::make_shared<std::atomic<bool>>(false),
                                                     std::make_shared<std::atomic<bool>>(false),
                                                     std::make_shared<std::atomic<bool>>(false)};
    SubmitTask(std::make_unique<BlockingTask>("first", gates[0], started[0]));
    ASSERT_TRUE(WaitFor([&] { return started[0]->load(); }));
    SubmitScan(ScanOnChange);
    // Behind the scan: the copy the scan submits waits behind it.
    SubmitTask(std::make_unique<BlockingTask>("second", gates[1], started[1]));
    gates[0]->Open();
    ASSERT_TRUE(WaitFor([&] { return started[1]->load(); }));
    ASSERT_TRUE(HasFileTasks(kShare)) << "the scan queued no copy";
    c.beforeCopy(*this);
    // Behind the copy: it holds back the scan that follows the copy.
    SubmitTask(std::make_unique<BlockingTask>("third", gates[2], started[2]));
    gates[1]->Open();
    ASSERT_TRUE(WaitFor([&] { return started[2]->load(); }));
    c.afterCopy(*this);
    gates[2]->Open();
    Settle();
    ExpectState(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Mends, CopiedVersion, ::testing::ValuesIn(SourceChanges()),
                         [](const ::testing::TestParamInfo<SourceChange>& row) { return row.param.name; });

}  // namespace
}  // namespace quorvane::scenario
