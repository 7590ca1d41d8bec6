// A working file whose exchange path a Windows computer of the share cannot store is still
// encrypted, and the user is told once why it will not arrive there; nothing counts as failed.
#include "core/settings.h"
#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

class WindowsNames : public ScenarioTest {
  protected:
    static std::vector<std::string> Warnings() {
        std::vector<std::string> warnings;
        for (const auto& m : GetMessageService().Messages())
            if (m->Type() == MessageWarning) warnings.push_back(m->Text());
        return warnings;
    }
    void TearDown() override {
        core::SetWindowsNameWarnings(true);
        ScenarioTest::TearDown();
    }
};

TEST_F(WindowsNames, AreEncryptedAndToldOnceWithTheReason) {
    State initial;
    initial.working = {{"plan: draft.txt", "colon", T(1)}, {"aux.txt", "device", T(2)}, {"ok.txt", "fine", T(3)}};
    Run(initial);
    ExpectState(State()
                    .Synced("plan: draft.txt", "colon", T(1))
                    .Synced("aux.txt", "device", T(2))
                    .Synced("ok.txt", "fine", T(3)));
    auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 2u);
    std::sort(warnings.begin(), warnings.end());
    EXPECT_NE(warnings[0].find("aux.txt will not arrive on Windows computers"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("character ':'"), std::string::npos) << warnings[1];
    EXPECT_EQ(GetMessageService().MessageCount(), 0u);  // warnings are no errors
    EXPECT_EQ(GetPairService().GetPairState(kShare), PairStateActive);

    // Edited again: still told only once.
    testing::WriteFile(WorkingPath("plan: draft.txt"), "colon, edited");
    testing::SetMtime(WorkingPath("plan: draft.txt"), T(10));
    SubmitScan(ScanOnChange);
    Settle();
    EXPECT_EQ(Warnings().size(), 2u);
}

// Names that Windows changes or merges: a file name ending in a dot or a blank (its exchange name
// ends in ".encrypted", but Windows drops the ending when it decrypts), and names in one folder
// that differ only in case, each of which is told.
TEST_F(WindowsNames, NamesWindowsDropsOrMergesAreTold) {
    State initial;
    initial.working = {{"memo.", "dot", T(1)},         {"notes ", "blank", T(2)},       {"Report.txt", "upper", T(3)},
                       {"report.txt", "lower", T(4)},  {"Ärger/a.txt", "upper", T(5)}, {"ärger/a.txt", "lower", T(6)},
                       {"sub/Report.txt", "one", T(7)}, {"ok.txt", "fine", T(8)}};
    Run(initial);
    auto warnings = Warnings();
    std::sort(warnings.begin(), warnings.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Report.txt will not", "that of " + WorkingPath("report.txt") + " differ only in case"},
        {"memo. will not", "\"memo.\" ends in a dot or a blank"},
        {"notes  will not", "\"notes \" ends in a dot or a blank"},
        {"report.txt will not", "that of " + WorkingPath("Report.txt") + " differ only in case"},
        {"Ärger/a.txt will not", "that of " + WorkingPath("ärger/a.txt") + " differ only in case"},
        {"ärger/a.txt will not", "that of " + WorkingPath("Ärger/a.txt") + " differ only in case"},
    };
    ASSERT_EQ(warnings.size(), expected.size()) << ::testing::PrintToString(warnings);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(warnings[i].find(expected[i].first), std::string::npos) << warnings[i];
        EXPECT_NE(warnings[i].find(expected[i].second), std::string::npos) << warnings[i];
    }
    EXPECT_EQ(GetMessageService().MessageCount(), 0u);
}

TEST_F(WindowsNames, TheSettingTurnsTheWarningOff) {
    core::SetWindowsNameWarnings(false);
    State initial;
    initial.working = {{"what?.txt", "question", T(1)}};
    Run(initial);
    ExpectState(State().Synced("what?.txt", "question", T(1)));
    EXPECT_TRUE(Warnings().empty());
    EXPECT_FALSE(core::ParseWindowsNameWarnings("[SYNC]\nWARN_WINDOWS_NAMES=FALSE\n"));
    EXPECT_TRUE(core::ParseWindowsNameWarnings("[SYNC]\nWARN_WINDOWS_NAMES=TRUE\n"));
    EXPECT_TRUE(core::ParseWindowsNameWarnings(""));
}

}  // namespace
}  // namespace quorvane::scenario
