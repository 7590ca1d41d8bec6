// The program's two lists on disk (the list of shares and a share's list of versions) found damaged
// or unreadable: never taken for empty ones, nothing lost, the user told and given a way on.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::WriteFile;

enum class Damage { CutByAByte, FlippedByte, FolderInItsPlace };

const char* Name(Damage damage) {
    switch (damage) {
        case Damage::CutByAByte:
            return "CutByAByte";
        case Damage::FlippedByte:
            return "FlippedByte";
        case Damage::FolderInItsPlace:
            return "FolderInItsPlace";
    }
    return "?";
}

// Damages the file at `path` in place; the file's good bytes are handed back.
std::string DamageFile(const std::string& path, Damage damage) {
    const std::string good = ReadFile(path);
    switch (damage) {
        case Damage::CutByAByte:
            WriteFile(path, good.substr(0, good.size() - 1));
            break;
        case Damage::FlippedByte: {
            // The first record's marker: a list whose structure no longer holds.
            std::string bad = good;
            bad[4] = static_cast<char>(~static_cast<unsigned char>(bad[4]));
            WriteFile(path, bad);
            break;
        }
        case Damage::FolderInItsPlace:
            // Cannot be read, as a file without permission cannot for its owner.
            EXPECT_EQ(::unlink(path.c_str()), 0);
            EXPECT_TRUE(platform::CreateFolders(path + "/inside"));
            break;
    }
    return good;
}

// The path that a line of the program names after "was kept as ", up to the ';' that follows it.
std::string KeptPath(const std::string& text) {
    const std::string lead = "was kept as ";
    const auto start = text.find(lead);
    if (start == std::string::npos) return {};
    const auto end = text.find(';', start);
    return text.substr(start + lead.size(), end - start - lead.size());
}

// The entries of a folder whose names begin with `prefix`.
std::vector<std::string> EntriesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

class DamagedPairsList : public TwoComputers, public ::testing::WithParamInterface<Damage> {
  protected:
    std::string PairsList() const { return platform::JoinPath(A.AppData(), "pairs.list"); }
    std::string VersionsList() const { return platform::JoinPath(A.AppData(), "0.list"); }
};

TEST_P(DamagedPairsList, NothingRunsOrIsOverwrittenUntilTheUserRestoresIt) {
    WriteFile(A.W("a.txt"), "alpha");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree working = Snapshot(A.working);
    const Tree exchange = Snapshot(A.exchange);
    const std::string versions = ReadFile(VersionsList());
    const std::string good = DamageFile(PairsList(), GetParam());
    const bool damagedIsAFile = GetParam() != Damage::FolderInItsPlace;
    const std::string damaged = damagedIsAFile ? ReadFile(PairsList()) : std::string();

    // The first run that meets it keeps it aside and says where; every later run refuses as well.
    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    const std::string kept = KeptPath(r.err);
    ASSERT_TRUE(kept.starts_with(PairsList() + ".unreadable-")) << Show(r);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("quorvane share restore"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--start-over"), std::string::npos) << r.err;
    if (damagedIsAFile) {
        EXPECT_EQ(ReadFile(kept), damaged);
    }

    const std::vector<std::vector<std::string>> refused = {
        {"share", "list"},
        {"share", "add", temp / "A/Other", temp / "A/Cloud/Other.exchange", "--password-stdin"},
        {"share", "add", temp / "A/Third", temp / "A/Cloud/Third.exchange", "--password-stdin"},
        {"share", "remove", "0"},
        {"sync", "--timeout", "60"},
        {"--headless"},
    };
    for (const auto& args : refused) {
        r = Cli(A, args, "pw\n", std::chrono::seconds(60));
        EXPECT_EQ(r.exitCode, 1) << args[0] << " " << Show(r);
        EXPECT_EQ(KeptPath(r.err), kept) << args[0] << " " << Show(r);
    }
    EXPECT_FALSE(FileExists(PairsList()));
    EXPECT_FALSE(platform::PathExists(temp / "A/Other"));
    EXPECT_EQ(EntriesStartingWith(A.AppData(), "pairs.list.unreadable-").size(), 1u);
    if (damagedIsAFile) {
        EXPECT_EQ(ReadFile(kept), damaged);
    }
    EXPECT_EQ(ReadFile(VersionsList()), versions);

    // Restoring a damaged copy does not end the refusal.
    if (damagedIsAFile) {
        WriteFile(PairsList(), damaged);
        r = Cli(A, {"share", "restore"});
        EXPECT_EQ(r.exitCode, 1) << Show(r);
        EXPECT_EQ(Sync(A).exitCode, 1);
        EXPECT_EQ(ReadFile(PairsList()), damaged);
    }

    // A good copy put back and restored: the share is back as it was, with its list of versions.
    WriteFile(PairsList(), good);
    r = Cli(A, {"share", "restore"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n");
    EXPECT_TRUE(SyncClean(A));
    EXPECT_EQ(ReadFile(VersionsList()), versions);
    EXPECT_TRUE(SameTrees(working, Snapshot(A.working), "before", "after"));
    EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));
    if (damagedIsAFile) {
        EXPECT_EQ(ReadFile(kept), damaged);
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedPairsList,
                         ::testing::Values(Damage::CutByAByte, Damage::FlippedByte, Damage::FolderInItsPlace),
                         [](const auto& param) { return Name(param.param); });

using CommandsOnDamagedLists = TwoComputers;

// The kept file itself is read again by `share restore` once it can be (here: mended in place).
TEST_F(CommandsOnDamagedLists, RestoreReadsTheKeptFileAgainAndPutsItBack) {
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    const std::string pairs = platform::JoinPath(A.AppData(), "pairs.list");
    const std::string good = DamageFile(pairs, Damage::CutByAByte);
    ProcessResult r = Cli(A, {"share", "list"});
    ASSERT_EQ(r.exitCode, 1) << Show(r);
    const std::string kept = KeptPath(r.err);
    ASSERT_FALSE(kept.empty()) << Show(r);
    WriteFile(kept, good);
    r = Cli(A, {"share", "restore"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(ReadFile(pairs), good);
    EXPECT_EQ(ReadFile(kept), good);
    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out.substr(0, 7), "0\tPlans");
}

// Accepting the loss begins a new list; the lost share's list of versions is moved aside, not
// deleted, when the new share takes its number.
TEST_F(CommandsOnDamagedLists, StartOverBeginsANewListAndDeletesNoListOfVersions) {
    WriteFile(A.W("a.txt"), "alpha");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    const std::string versions = ReadFile(platform::JoinPath(A.AppData(), "0.list"));
    (void)DamageFile(platform::JoinPath(A.AppData(), "pairs.list"), Damage::CutByAByte);
    const std::string damaged = ReadFile(platform::JoinPath(A.AppData(), "pairs.list"));

    ProcessResult r = Cli(A, {"share", "add", B.working, B.exchange, "--password-stdin", "--start-over"}, "pw2\n");
    ASSERT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "0\n");
    const auto keptLists = EntriesStartingWith(A.AppData(), "0.list.old-");
    ASSERT_EQ(keptLists.size(), 1u);
    EXPECT_EQ(ReadFile(platform::JoinPath(A.AppData(), keptLists[0])), versions);
    const auto keptPairs = EntriesStartingWith(A.AppData(), "pairs.list.unreadable-");
    ASSERT_EQ(keptPairs.size(), 1u);
    EXPECT_EQ(ReadFile(platform::JoinPath(A.AppData(), keptPairs[0])), damaged);

    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + B.working + "\t" + B.exchange + "\n");
    // The refusal is over: the next share is added as usual.
    r = Cli(A, {"share", "add", temp / "A/Other", temp / "A/Cloud/Other.exchange", "--password-stdin"}, "pw3\n");
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "1\n");
}

class DamagedVersionsList : public TwoComputers, public ::testing::WithParamInterface<Damage> {};

// A list of versions that cannot be read is not "no records": without it every file would look new
// on both sides. Nothing is decided, the sync says so, and the file is left for the user.
TEST_P(DamagedVersionsList, TheShareWaitsAndTheListIsNotOverwritten) {
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("b.txt"), "beta");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    const std::string list = platform::JoinPath(A.AppData(), "0.list");
    const std::string good = DamageFile(list, GetParam());
    const bool damagedIsAFile = GetParam() != Damage::FolderInItsPlace;
    const std::string damaged = damagedIsAFile ? ReadFile(list) : std::string();
    // Work that would be done: a new file, an edit, a deletion.
    WriteFile(A.W("c.txt"), "gamma");
    WriteFile(A.W("a.txt"), "alpha, edited");
    ShiftMtime(A.W("a.txt"), 5);
    ASSERT_EQ(::unlink(A.W("b.txt").c_str()), 0);
    const Tree working = Snapshot(A.working);
    const Tree exchange = Snapshot(A.exchange);

    for (int run = 0; run < 2; ++run) {
        const ProcessResult r = Sync(A);
        EXPECT_EQ(r.exitCode, 1) << Show(r);
        EXPECT_NE(r.err.find("quorvane: The list of file versions " + list + " cannot be read"), std::string::npos)
            << Show(r);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << Show(r);
        EXPECT_EQ(r.out, "") << Show(r);
        EXPECT_TRUE(SameTrees(working, Snapshot(A.working), "before", "after"));
        EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));
        if (damagedIsAFile) {
            EXPECT_EQ(ReadFile(list), damaged);
        }
        EXPECT_TRUE(EntriesStartingWith(A.AppData(), "0.list.").empty());
    }

    // Once it can be read again, the share goes on from what it knew.
    if (!damagedIsAFile) std::filesystem::remove_all(list);
    WriteFile(list, good);
    EXPECT_TRUE(SyncClean(A));
    EXPECT_EQ(ReadFile(A.W("a.txt")), "alpha, edited");
    EXPECT_TRUE(FileExists(A.E("c.txt.encrypted")));
    EXPECT_FALSE(FileExists(A.E("b.txt.encrypted")));
    EXPECT_FALSE(FileExists(A.W("b.txt")));
    const Tree after = Snapshot(A.working);
    EXPECT_EQ(after.size(), 2u) << Describe(after);  // no backup copy of a.txt
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedVersionsList,
                         ::testing::Values(Damage::CutByAByte, Damage::FlippedByte, Damage::FolderInItsPlace),
                         [](const auto& param) { return Name(param.param); });

}  // namespace
}  // namespace quorvane::e2e
