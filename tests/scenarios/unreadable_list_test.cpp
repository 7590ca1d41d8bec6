// A share's list of versions that is there but cannot be opened (no permission, an I/O error, no
// descriptor left) is not an empty list: on an empty one every file would look new on both sides.
#include <cerrno>
#include <cstring>

#include "platform/fault_injection.h"
#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

class UnreadableList : public ScenarioTest, public ::testing::WithParamInterface<int> {
  protected:
    void TearDown() override {
        platform::faults::Reset();
        ScenarioTest::TearDown();
    }
};

TEST_P(UnreadableList, TheShareWaitsUntilItCanBeReadAndNothingIsDecidedMeanwhile) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1)).Synced("b.txt", "beta", T(1));
    initial.working[0] = {"a.txt", "alpha, edited", T(5)};
    initial.working.erase(initial.working.begin() + 1);  // b.txt deleted
    initial.working.push_back({"c.txt", "new", T(6)});
    Build(initial);
    const std::string listPath = *CFilesList::GetListFilePath(kShare);
    const std::string listBytes = ReadFile(listPath);
    platform::faults::FailOpensOf(listPath, GetParam());

    StartEngine();
    SubmitScan(ScanFull);
    // Retries come and meet the same failure; the error stands once.
    ASSERT_TRUE(WaitFor([] { return CScanFoldersTask::RetriesWithoutProgress(kShare) >= 3; }));
    State waiting = initial;
    waiting.errors = {"The list of file versions " + listPath + " cannot be read (" + std::strerror(GetParam()) + ")*"};
    // The list in memory is not compared: every look at it tries the file again.
    const State actual = Capture();
    EXPECT_TRUE(StatesMatch(waiting, actual)) << "Expected:\n" << Render(waiting) << "Actual:\n" << Render(actual);
    EXPECT_EQ(ReadFile(listPath), listBytes);
    EXPECT_TRUE(GetPair()->m_dirty);
    EXPECT_FALSE(m_engine->IsIdle());

    // Readable again: a retry takes it up and goes on from what the list knew (no backups, the
    // deletion carried over).
    platform::faults::Reset();
    Settle();
    State expected;
    expected.Synced("a.txt", "alpha, edited", T(5)).Synced("c.txt", "new", T(6));
    ExpectState(expected);
}

INSTANTIATE_TEST_SUITE_P(Errors, UnreadableList, ::testing::Values(EACCES, EIO, EMFILE),
                         [](const auto& param) { return std::string(strerrorname_np(param.param)); });

}  // namespace
}  // namespace quorvane::scenario
