// SIGKILL at random moments of a large synchronisation in both directions, twenty times in a row
// with the cloud carrying what each run left: once the runs may finish, every file is intact on
// both computers, no temporary file is left anywhere, and both computers' state files load.
#include <signal.h>

#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "fault_support.h"
#include "platform/file_system.h"

namespace quorvane::faults {
namespace {

using e2e::MakeContent;
using e2e::ProcessResult;
using e2e::Show;
using namespace std::chrono_literals;

// One computer's part: the files only it changes (so that no change meets a change of the other
// side, which would keep both versions: another test's matter).
struct Side {
    const Computer* computer = nullptr;
    std::vector<std::string> owned;
    int kills = 0;
    int ended = 0;
};

class KillTest : public e2e::TwoComputers {
  protected:
    void Write(const Computer& c, const std::string& name, std::size_t size) {
        WriteRecorded(expected, c.working, name, MakeContent(Unique(name), size));
        history[name].insert(expected[name]);
    }
    void WriteNew(Side& side, const std::string& name, std::size_t size) {
        Write(*side.computer, name, size);
        side.owned.push_back(name);
    }
    void WriteBig(Side& side, const std::string& name) {
        const std::string path = side.computer->W(name);
        e2e::WriteBigFile(path, Unique(name), random.Between(1 << 20, 3 << 20));
        expected[name] = e2e::FileDigest(path);
        history[name].insert(expected[name]);
        side.owned.push_back(name);
    }
    // New small files, edits and deletions of the side's own files, and now and then a big file.
    void Change(Side& side, const std::string& batch, int newFiles, int edits, int deletions, int bigFiles) {
        for (int i = 0; i < newFiles; ++i)
            WriteNew(side, batch + "/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin",
                     random.Between(0, 6000));
        for (int i = 0; i < bigFiles; ++i) WriteBig(side, batch + "/big" + std::to_string(i) + ".bin");
        for (int i = 0; i < edits && !side.owned.empty(); ++i) {
            Write(*side.computer, side.owned[random.Between(0, side.owned.size() - 1)], random.Between(0, 9000));
        }
        for (int i = 0; i < deletions && !side.owned.empty(); ++i) {
            const std::size_t at = random.Between(0, side.owned.size() - 1);
            ::unlink(side.computer->W(side.owned[at]).c_str());
            expected.erase(side.owned[at]);
            side.owned.erase(side.owned.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    // Every file as last written must be there with that content, and nothing else but for two
    // kinds of leftovers, which must be whole earlier versions of written files: a copy a run made
    // and the next run did not remember is taken for a change made on the other computer, so an
    // edit made since meets it as a conflict (a dated backup copy), and a deletion made since is
    // undone by it. Both are counted.
    ::testing::AssertionResult Intact(const std::string& root, const std::string& what, int& backups, int& returned) {
        static const std::regex stamp("-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}(?=(\\.[^./]*)?$)");
        const e2e::Tree tree = e2e::Snapshot(root);
        std::vector<std::string> problems;
        for (const auto& [name, digest] : expected) {
            auto it = tree.find(name);
            if (it == tree.end())
                problems.push_back("missing: " + name);
            else if (it->second.digest != digest)
                problems.push_back("not the last version: " + name);
        }
        backups = returned = 0;
        for (const auto& [name, file] : tree) {
            if (expected.contains(name)) continue;
            const std::string original = std::regex_replace(name, stamp, "");
            const auto versions = history.find(original);
            if (versions == history.end() || !versions->second.contains(file.digest)) {
                problems.push_back("not written: " + name);
            } else {
                ++(original == name ? returned : backups);
            }
        }
        if (problems.empty()) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure()
                       << what << " (" << expected.size() << " files expected, " << tree.size() << " there):\n";
        for (std::size_t i = 0; i < problems.size() && i < 30; ++i) failure << "  " << problems[i] << "\n";
        if (problems.size() > 30) failure << "  ... " << problems.size() - 30 << " more\n";
        return failure;
    }

    // Content that differs from every earlier version of the file.
    std::string Unique(const std::string& name) { return name + "#" + std::to_string(++m_versions) + "#" + seedText; }

    SeededRandom random;
    const std::string seedText = std::to_string(random.Seed());
    // Relative path -> digest of what both computers must hold in the end.
    Digests expected;
    // Every version ever written of each path.
    std::map<std::string, std::set<std::string>> history;

  private:
    int m_versions = 0;
};

TEST_F(KillTest, TwentyKillsDuringATwoWaySynchronisationLoseNothing) {
    SCOPED_TRACE("QRV_FAULT_SEED=" + seedText);
    constexpr int kKills = 20;
    constexpr int kMaxRounds = 60;
    Side sides[2] = {{&A, {}}, {&B, {}}};

    // The common start: a share both computers hold in agreement, each owning half of it.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "base/d" + std::to_string(i / 50) + "/f" + std::to_string(i);
        Write(A, name, random.Between(1, 8000));
        sides[i % 2].owned.push_back(name);
    }
    ShareAndJoin("pw");
    if (HasFatalFailure()) return;

    // Both computers change much while apart.
    Change(sides[0], "from A", 1500, 100, 50, 3);
    Change(sides[1], "from B", 1500, 100, 50, 2);

    // Runs on either computer, each killed at a random moment unless it ends first, until twenty
    // were killed. The users keep working meanwhile: each run also meets a fresh batch of changes.
    std::ostringstream rounds;
    int kills = 0;
    for (int round = 0; round < kMaxRounds && kills < kKills; ++round) {
        Side& side = sides[random.Between(0, 1)];
        const Computer& c = *side.computer;
        Change(side, "round " + std::to_string(round) + " on " + c.name, 300, 30, 10, random.OneIn(3) ? 1 : 0);
        const auto delay = std::chrono::milliseconds(random.Between(0, 800));
        testing::ChildProcess sync({testing::QuorvaneBinary(), "sync", "--timeout", "300"}, c.Env());
        const bool endedFirst = testing::WaitFor([&] { return !sync.IsRunning(); }, delay);
        if (!endedFirst) sync.Signal(SIGKILL);
        const ProcessResult r = sync.Wait(30s);
        rounds << "  round " << round << " on " << c.name << ", kill after " << delay.count() << " ms: ";
        if (r.signal == SIGKILL) {
            ++kills;
            ++side.kills;
            rounds << "killed\n";
        } else {
            ++side.ended;
            rounds << "ended first, " << Show(r);
        }
        ASSERT_TRUE(CloudSync()) << rounds.str();
    }
    std::cout << "seed " << seedText << ": " << kills << " runs killed (" << sides[0].kills << " on A, "
              << sides[1].kills << " on B), " << sides[0].ended + sides[1].ended << " ended before their kill\n";
    ASSERT_EQ(kills, kKills) << "the runs ended before they could be killed:\n" << rounds.str();

    // Now the runs may finish: A's remaining work, then B's, each carried over by the cloud.
    const ProcessResult first = Sync(A);
    EXPECT_EQ(first.exitCode, 0) << Show(first) << rounds.str();
    ASSERT_TRUE(CloudSync());
    const ProcessResult second = Sync(B);
    EXPECT_EQ(second.exitCode, 0) << Show(second) << rounds.str();
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(SyncClean(A)) << rounds.str();
    ASSERT_TRUE(CloudSync());
    EXPECT_TRUE(SyncClean(B)) << rounds.str();

    // Every file intact on both computers, the same versions on both.
    int backups[2] = {0, 0};
    int returned[2] = {0, 0};
    EXPECT_TRUE(Intact(A.working, "A's working folder", backups[0], returned[0])) << rounds.str();
    EXPECT_TRUE(Intact(B.working, "B's working folder", backups[1], returned[1])) << rounds.str();
    const e2e::Tree tree = e2e::Snapshot(A.working);
    EXPECT_TRUE(e2e::SameTrees(tree, e2e::Snapshot(B.working)));
    for (const Computer* c : {&A, &B}) {
        // An encrypted file for every file, and nothing half written anywhere: share folders,
        // cloud folders, data folders.
        EXPECT_EQ(e2e::Snapshot(c->exchange).size(), tree.size()) << c->name << "'s exchange folder";
        EXPECT_EQ(TemporaryFilesUnder({c->working, c->exchange, c->AppData()}), std::vector<std::string>{});
        // Both state files load, and the share's list has every file, in agreement.
        EXPECT_EQ(SharesInPairsList(platform::JoinPath(c->AppData(), "pairs.list")), std::optional<std::size_t>(1))
            << c->name;
        const auto records = ListedRecords(platform::JoinPath(c->AppData(), "0.list"));
        ASSERT_TRUE(records) << c->name << "'s file list cannot be read";
        std::size_t agreed = 0;
        for (const auto& [name, state] : *records) agreed += tree.contains(name) && state == 0;
        EXPECT_EQ(agreed, tree.size()) << c->name << ": files without a record in agreement";
        EXPECT_EQ(records->size(), tree.size()) << c->name << ": records of files that are not there";
        const ProcessResult list = Cli(*c, {"share", "list"});
        EXPECT_EQ(list.exitCode, 0) << Show(list);
        EXPECT_EQ(list.out, "0\tPlans\tactive\t" + c->working + "\t" + c->exchange + "\n");
    }
    // Every copy a killed run made is remembered by the next one (the list's journal): none is taken
    // for a change made elsewhere, so no edit made since is kept as a needless backup and no
    // deletion made since is undone.
    std::cout << "copies met again after a kill: " << backups[0] << " kept as backups, " << returned[0]
              << " deletions undone\n";
    EXPECT_EQ(backups[0], 0) << "needless backups on A";
    EXPECT_EQ(backups[1], 0) << "needless backups on B";
    EXPECT_EQ(returned[0], 0) << "deletions undone on A";
    EXPECT_EQ(returned[1], 0) << "deletions undone on B";
    std::cout << tree.size() << " files checked on each computer\n";
}

// A run killed right after a conflict's dated backup, before the copy that replaces the backed-up
// file: the next run replaces it without backing it up a second time (or failing to, within the
// same second), whichever side the newer version is on.
struct BackupKillCase {
    const char* label;
    std::int64_t aShift;  // seconds added to A's edit time
    std::int64_t bShift;  // seconds added to B's edit time
    friend void PrintTo(const BackupKillCase& c, std::ostream* out) { *out << c.label; }
};

class BackupKillTest : public e2e::TwoComputers, public ::testing::WithParamInterface<BackupKillCase> {};

TEST_P(BackupKillTest, ARunKilledAfterAConflictsBackupDoesNotBackItUpAgain) {
    testing::WriteFile(A.W("plan.txt"), "first version");
    ASSERT_NO_FATAL_FAILURE(ShareAndJoin());
    testing::WriteFile(A.W("plan.txt"), "edited on A");
    testing::WriteFile(B.W("plan.txt"), "edited on B");
    e2e::ShiftMtime(A.W("plan.txt"), GetParam().aShift);
    e2e::ShiftMtime(B.W("plan.txt"), GetParam().bShift);
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(CloudSync());

    auto env = A.Env();
    env["QUORVANE_KILL_AT"] = "backup-noted";
    const ProcessResult killed =
        testing::RunProcess({testing::QuorvaneBinary(), "sync", "--timeout", "300", "--quiet"}, env, {}, 300s);
    ASSERT_EQ(killed.signal, SIGKILL) << Show(killed);

    const ProcessResult next = Sync(A);
    EXPECT_EQ(next.exitCode, 0) << Show(next);
    const bool aIsNewer = GetParam().aShift > GetParam().bShift;
    EXPECT_EQ(testing::ReadFile(A.W("plan.txt")), aIsNewer ? "edited on A" : "edited on B");
    static const std::regex backup(R"(plan-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.txt(\.encrypted)?)");
    std::size_t backups = 0;
    for (const std::string& root : {A.working, A.exchange})
        for (const auto& [name, file] : e2e::Snapshot(root)) backups += std::regex_match(name, backup);
    // The backup itself, and its copy in the other folder.
    EXPECT_EQ(backups, 2u) << e2e::Describe(e2e::Snapshot(A.working)) << e2e::Describe(e2e::Snapshot(A.exchange));
}

INSTANTIATE_TEST_SUITE_P(BothSides, BackupKillTest,
                         ::testing::Values(BackupKillCase{"LocalIsNewer", 60, -60},
                                           BackupKillCase{"IncomingIsNewer", -60, 60}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

}  // namespace
}  // namespace quorvane::faults
