#include "sync/folder_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quorvane {
namespace {

using F = FolderAction;
using Steps = std::vector<FolderStep>;

struct Row {
    const char* name;
    std::vector<std::string> working;
    std::vector<std::string> exchange;
    std::unordered_set<std::string> remembered;
    std::set<std::string> undecidable;
    bool mayRemoveFromWorking;
    bool mayRemoveFromExchange;
    Steps expected;  // the memory's own steps in any order, then the others in this order
    std::set<std::string> holdingFiles = {};
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

const Row kRows[] = {
    {"OnBothSidesIsRemembered", {"a"}, {"a"}, {}, {}, true, true, {{F::Remember, "a"}}},
    {"OnBothSidesAndRememberedNeedsNothing", {"a"}, {"a"}, {"a"}, {}, true, true, {}},
    {"OnNeitherSideIsForgotten", {}, {}, {"a", "b/c"}, {}, true, true, {{F::Forget, "a"}, {F::Forget, "b/c"}}},
    {"NewInWorkingIsMadeInExchangeParentsFirst",
     {"a", "a/b", "a/b/c"},
     {},
     {},
     {},
     true,
     true,
     {{F::CreateInExchange, "a"}, {F::CreateInExchange, "a/b"}, {F::CreateInExchange, "a/b/c"}}},
    {"NewInExchangeIsMadeInWorking",
     {},
     {"x", "x/y"},
     {},
     {},
     true,
     true,
     {{F::CreateInWorking, "x"}, {F::CreateInWorking, "x/y"}}},
    {"DeletedFromExchangeGoesFromWorkingDeepestFirst",
     {"a", "a/b", "a/b/c", "a/d"},
     {},
     {"a", "a/b", "a/b/c", "a/d"},
     {},
     true,
     true,
     {{F::RemoveFromWorking, "a/d"},
      {F::RemoveFromWorking, "a/b/c"},
      {F::RemoveFromWorking, "a/b"},
      {F::RemoveFromWorking, "a"}}},
    {"DeletedFromWorkingGoesFromExchange", {}, {"e"}, {"e"}, {}, true, true, {{F::RemoveFromExchange, "e"}}},
    // A remembered parent deleted on one side, a new child made below it on the other: the child is
    // made (and with it the parent); the parent's removal finds it not empty.
    {"NewChildOfADeletedFolderIsStillMade",
     {},
     {"p", "p/new"},
     {"p"},
     {},
     true,
     true,
     {{F::CreateInWorking, "p/new"}, {F::RemoveFromExchange, "p"}}},
    {"NothingIsDecidedAboutUndecidableFolders",
     {"u", "w"},
     {"v"},
     {"u", "v", "gone"},
     {"u", "v", "w", "gone"},
     true,
     true,
     {}},
    {"AWipedOtherSideRemovesNothingButStillRemembers",
     {"a", "both"},
     {"both", "b"},
     {"a", "b"},
     {},
     false,
     false,
     {{F::Remember, "both"}}},
    // A folder with files arrives with their copies: made ahead of them it would stay behind when
    // they cannot be made (a wrong password, a refused name). Its empty sub-folders are still made.
    {"AFolderHoldingFilesWaitsForTheirCopies",
     {"docs", "docs/empty"},
     {"in", "in/deep"},
     {},
     {},
     true,
     true,
     {{F::CreateInExchange, "docs/empty"}},
     {"docs", "in", "in/deep"}},
};

class FolderDecision : public ::testing::TestWithParam<Row> {};

TEST_P(FolderDecision, Plans) {
    const Row& row = GetParam();
    const FolderSituation situation{row.working,
                                    row.exchange,
                                    row.remembered,
                                    [&row](const std::string& f) { return row.holdingFiles.contains(f); },
                                    [&row](const std::string& f) { return row.undecidable.contains(f); },
                                    row.mayRemoveFromWorking,
                                    row.mayRemoveFromExchange};
    Steps steps = PlanFolders(situation);
    const auto isMemory = [](const FolderStep& s) { return s.action == F::Remember || s.action == F::Forget; };
    // The memory's steps come first, in no particular order.
    const auto firstOther = std::find_if_not(steps.begin(), steps.end(), isMemory);
    EXPECT_TRUE(std::none_of(firstOther, steps.end(), isMemory));
    std::sort(steps.begin(), firstOther, [](const FolderStep& a, const FolderStep& b) { return a.folder < b.folder; });
    ASSERT_EQ(steps.size(), row.expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].action, row.expected[i].action) << i << ": " << steps[i].folder;
        EXPECT_EQ(steps[i].folder, row.expected[i].folder) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderDecision, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quorvane
