// Folders through real trees: a folder made on one side reaches the other, one deleted from one
// side goes from the other once nothing is left in it, and nothing is removed on the strength of
// a memory that is missing, damaged, or about a side that is gone, wiped or a link.
#include <unistd.h>

#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

using Folders = std::vector<std::string>;

struct Case {
    std::string name;
    State initial;
    State expected;
    // Written as the share's stored folder memory instead of initial.folders->remembered.
    std::optional<std::string> memoryBytes{};
    // The exchange folder is removed once both trees are built.
    bool exchangeRootGone = false;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// A file in agreement on both sides, so that no root looks wiped.
State WithOther(State s = {}) { return s.Synced("other.txt", "unrelated", T(7)); }

State With(State s, Folders working, Folders exchange, std::optional<Folders> remembered) {
    s.folders = FolderItems{std::move(working), std::move(exchange), std::move(remembered)};
    return s;
}

// The stored memory of `folders`, with its last byte changed: names still readable, checksum wrong.
std::string Damaged(const Folders& folders) {
    std::string bytes = CFolderMemory::Serialize(folders);
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}

std::vector<Case> Cases() {
    using FS = FileState;
    return {
        {"AnEmptyWorkingFolderReachesTheExchangeFolder", With(WithOther(), {"new"}, {}, std::nullopt),
         With(WithOther(), {"new"}, {"new"}, Folders{"new"})},
        {"AnEmptyExchangeFolderReachesTheWorkingFolder", With(WithOther(), {}, {"from cloud"}, Folders{}),
         With(WithOther(), {"from cloud"}, {"from cloud"}, Folders{"from cloud"})},
        {"NestedEmptyFoldersArriveLevelByLevelBothWays", With(WithOther(), {"a/b/c"}, {"x/y"}, std::nullopt),
         With(WithOther(), {"a", "a/b", "a/b/c", "x", "x/y"}, {"a", "a/b", "a/b/c", "x", "x/y"},
              Folders{"a", "a/b", "a/b/c", "x", "x/y"})},
        // The deletion meets a file made in the folder on the other side: the file wins, and with
        // it the folder, on both sides.
        {"AFolderDeletedOnOneSideWhileAFileAppearsInItOnTheOtherSurvives",
         [] {
             State s = WithOther();
             s.exchange.push_back({"e/new.txt.encrypted", "from the cloud", T(3)});
             s.working.push_back({"w/new.txt", "made here", T(4)});
             return With(s, {}, {}, Folders{"e", "w"});
         }(),
         [] {
             State s = WithOther().SyncedFromExchange("e/new.txt", "from the cloud", T(3));
             s.Synced("w/new.txt", "made here", T(4));
             return With(s, {"e", "w"}, {"e", "w"}, Folders{"e", "w"});
         }()},
        {"WithoutAStoredMemoryFoldersAreMadeAndNoneIsRemoved",
         With(WithOther().Synced("both/w.txt", "w", T(1)), {"a"}, {"b"}, std::nullopt),
         With(WithOther().Synced("both/w.txt", "w", T(1)), {"a", "b", "both"}, {"a", "b", "both"},
              Folders{"a", "b", "both"})},
        {"ADamagedMemoryIsNoMemory", With(WithOther(), {"a"}, {"b"}, std::nullopt),
         With(WithOther(), {"a", "b"}, {"a", "b"}, Folders{"a", "b"}), Damaged({"a", "b"})},
        // A cloud folder that lost everything is not a side whose folders were all deleted.
        {"AWipedExchangeFolderTakesNoFolderAway", With(State{}, {"keep/deeper"}, {}, Folders{"keep", "keep/deeper"}),
         With(State{}, {"keep", "keep/deeper"}, {}, Folders{"keep", "keep/deeper"})},
        {"AMissingExchangeFolderTakesNoFolderAway",
         With(State{{{"keep/a.txt", "a", T(1)}}, {}, {{"keep/a.txt", T(1), FS::Synced}}, {}}, {"keep/empty"}, {},
              Folders{"keep", "keep/empty"}),
         With(State{{{"keep/a.txt", "a", T(1)}}, {}, {{"keep/a.txt", T(1), FS::Synced}}, {}}, {"keep", "keep/empty"},
              {}, Folders{"keep", "keep/empty"}),
         std::nullopt, true},
        // A link where the other side has a remembered folder, or a folder it does not remember:
        // neither the link nor the folder is touched, and nothing is made through the link.
        {"ALinkInPlaceOfAFolderIsLeftAlone",
         [] {
             State s = WithOther();
             s.working.push_back({"f", "symlink -> /nowhere", 0});
             s.working.push_back({"h", "symlink -> /nowhere", 0});
             s.exchange.push_back({"g", "symlink -> /nowhere", 0});
             return With(s, {"g"}, {"f", "h/inside"}, Folders{"f", "g"});
         }(),
         [] {
             State s = WithOther();
             s.working.push_back({"f", "symlink -> /nowhere", 0});
             s.working.push_back({"h", "symlink -> /nowhere", 0});
             s.exchange.push_back({"g", "symlink -> /nowhere", 0});
             return With(s, {"g"}, {"f", "h", "h/inside"}, Folders{"f", "g"});
         }()},
    };
}

class CarriedFolders : public ScenarioTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CarriedFolders, SettlesAsExpected) {
    const Case& c = GetParam();
    Build(c.initial);
    if (c.memoryBytes) {
        const auto path = CFolderMemory::GetFilePath(kShare);
        ASSERT_TRUE(path);
        ASSERT_TRUE(platform::WriteFileAtomically(*path, *c.memoryBytes));
    }
    if (c.exchangeRootGone) {
        ASSERT_EQ(::rmdir(m_exchange.c_str()), 0);
    }
    StartEngine();
    SubmitScan(ScanOnChange);
    Settle();
    if (c.exchangeRootGone) {
        EXPECT_TRUE(GetPair()->m_suspended.load());
    }
    ExpectState(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Folders, CarriedFolders, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

// A first scan that hands out copies leaves the share unfinished, and the retries that follow read
// only the folders of those files (as in a `sync`, where no watcher reports the folders made): the
// folders it decided are remembered all the same, so an empty folder the user deletes afterwards is
// not made again from the other side.
TEST_F(ScenarioTest, TheFoldersOfAScanThatLeavesCopiesBehindAreRemembered) {
    State initial;
    initial.working.push_back({"new.txt", "made here", T(1)});
    Build(With(initial, {"empty"}, {}, std::nullopt));
    StartEngine();
    // No watcher: a change it reported would bring a scan of the new folders that decides them.
    CurrentPairService()->PauseContinueAllPairs(true);
    SubmitScan(ScanFull);
    Settle();
    State copied;
    copied.Synced("new.txt", "made here", T(1));
    ExpectState(With(copied, {"empty"}, {"empty"}, Folders{"empty"}));

    ASSERT_EQ(::rmdir(WorkingPath("empty").c_str()), 0);
    SubmitScan(ScanFull);
    Settle();
    ExpectState(With(copied, {}, {"empty"}, Folders{"empty"}));
}

}  // namespace
}  // namespace quorvane::scenario
