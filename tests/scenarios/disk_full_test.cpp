// A full disk while the share's list is saved: the previous list stays as it was, nothing half
// written is left beside it, the share stays unfinished, and the first save that has room again
// records everything. The fault is injected into the platform's writes, so this runs anywhere
// (tests/faults does the same with a real full disk where it may mount one).
#include <dirent.h>

#include "platform/fault_injection.h"
#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

class DiskFull : public ScenarioTest {
  protected:
    void TearDown() override {
        platform::faults::Reset();
        ScenarioTest::TearDown();
    }

    std::vector<std::string> TemporaryFilesInDataFolder() const {
        std::vector<std::string> found;
        DIR* dir = ::opendir(m_data.c_str());
        while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
            if (platform::IsTemporaryName(entry->d_name)) found.emplace_back(entry->d_name);
        if (dir) ::closedir(dir);
        return found;
    }
};

TEST_F(DiskFull, AFailedListSaveKeepsThePreviousListUntilASaveSucceeds) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1));
    // Both sides hold b.txt already: the scan only records it, so saving the list is its one write.
    initial.working.push_back({"b.txt", "beta", T(2)});
    initial.exchange.push_back({"b.txt.encrypted", "beta", T(2)});
    Build(initial);
    const std::string listFile = *CFilesList::GetListFilePath(kShare);
    const std::string previous = ReadFile(listFile);

    platform::faults::FailWritesAfter(0);
    StartEngine();
    SubmitScan(ScanFull);
    // Every save is refused: the failure is listed once, and the engine owns up to being stuck
    // on it instead of retrying for ever.
    ASSERT_EQ(m_engine->WaitUntilIdleOrStuck(120s), app::Engine::WaitOutcome::Stuck);
    EXPECT_GE(platform::faults::FailedWrites(), 2);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot save the list of file versions " + listFile});
    EXPECT_EQ(ReadFile(listFile), previous);
    EXPECT_EQ(TemporaryFilesInDataFolder(), std::vector<std::string>{});
    EXPECT_TRUE(GetPair()->m_dirty);

    platform::faults::Reset();
    Settle();
    // The save that succeeds takes the error back.
    ExpectState(State().Synced("a.txt", "alpha", T(1)).Synced("b.txt", "beta", T(2)));
    EXPECT_EQ(TemporaryFilesInDataFolder(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvane::scenario
