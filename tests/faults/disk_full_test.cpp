// A full disk costs neither a saved state nor an encrypted file: with the data folder full while a
// list is saved, or the cloud folder full while a file is encrypted, the old file stays as it was,
// nothing half written is left, the failure is reported, and once space returns the next run
// completes. The disks are small tmpfs mounts (root only; the same faults are injected in-process
// by tests/scenarios/disk_full_test.cpp on any machine).
#include <functional>
#include <iostream>

#include "fault_support.h"
#include "platform/file_system.h"

namespace quorvane::faults {
namespace {

using e2e::ProcessResult;
using e2e::Show;
using testing::ReadFile;
using testing::WriteFile;

class DiskFullTest : public e2e::TwoComputers {
  protected:
    // Mounts a tmpfs of `bytes` on `folder`, hiding what the folder held.
    void Mount(SmallDisk& disk, const std::string& folder, std::uint64_t bytes) {
        std::string error;
        if (!disk.Mount(folder, bytes, &error)) GTEST_SKIP() << "no small disk for this test: " << error;
    }

    // A's data folder on a disk of its own; A's log stays off it (a full disk would silence it),
    // reachable from the data folder for the failure report.
    void PutDataFolderOnSmallDisk() {
        Mount(dataDisk, A.data, 1 << 20);
        if (IsSkipped()) return;
        const std::string log = temp / "A/log/quorvane.log";
        ASSERT_TRUE(platform::CreateFolders(A.AppData(), 0700));
        ASSERT_TRUE(platform::CreateFolders(platform::ParentPath(log)));
        WriteFile(platform::JoinPath(A.AppData(), "qrv-settings.ini"),
                  "[LOG]\nLEVEL=INFO\nWRITE_TO_FILE=TRUE\nFILENAME=" + log + "\n");
        ASSERT_EQ(::symlink(log.c_str(), platform::JoinPath(A.AppData(), "quorvane.log").c_str()), 0);
    }

    // Every file of A's data folder with its content.
    std::map<std::string, std::string> DataFiles() {
        std::map<std::string, std::string> files;
        for (const auto& [name, file] : e2e::Snapshot(A.AppData())) files[name] = ReadFile(A.AppData() + "/" + name);
        return files;
    }

    // Declared after the base's temporary folder, so unmounted before it is removed.
    SmallDisk dataDisk;
    SmallDisk cloudDisk;
};

class DataFolderFull;

// A run on the full data folder that must save a list, and what must hold once space returned.
struct ListSave {
    std::string name;
    std::function<ProcessResult(DataFolderFull&)> run;
    std::function<void(DataFolderFull&)> afterSpaceReturns;
};

std::ostream& operator<<(std::ostream& out, const ListSave& c) { return out << c.name; }

class DataFolderFull : public DiskFullTest, public ::testing::WithParamInterface<ListSave> {
  public:
    ProcessResult Run(std::vector<std::string> args, const std::string& input = "pw\n") {
        return Cli(A, std::move(args), input);
    }
    ::testing::AssertionResult Clean() { return SyncClean(A); }
    ProcessResult SyncFailingToSave() {
        ProcessResult r = Run({"sync", "--timeout", "300"});
        EXPECT_NE(r.err.find("Cannot save the list of file versions " + platform::JoinPath(A.AppData(), "0.list")),
                  std::string::npos)
            << Show(r);
        EXPECT_EQ(r.err.find("time-out"), std::string::npos) << Show(r);
        return r;
    }
    const Computer& OnA() const { return A; }
    std::string Temp(const std::string& relative) const { return temp / relative; }
};

std::vector<ListSave> ListSaves() {
    return {
        // New files make the share's file list change: the run copies them but cannot record it.
        {"SyncSavingTheFileList",
         [](DataFolderFull& test) {
             for (int i = 0; i < 5; ++i) WriteFile(test.OnA().W("new " + std::to_string(i) + ".txt"), "new");
             // The share stays unfinished while its list cannot be saved: the run lists that and
             // ends, long before its time-out.
             return test.SyncFailingToSave();
         },
         [](DataFolderFull& test) {
             EXPECT_TRUE(test.Clean());
             const auto records = ListedRecords(platform::JoinPath(test.OnA().AppData(), "0.list"));
             ASSERT_TRUE(records);
             EXPECT_EQ(records->size(), 25u);
         }},
        // A file deleted on both sides: the run copies nothing, it only has to forget the file.
        {"SyncOnlyDroppingARecord",
         [](DataFolderFull& test) {
             EXPECT_EQ(::unlink(test.OnA().W("file 0.txt").c_str()), 0);
             EXPECT_EQ(::unlink(test.OnA().E("file 0.txt.encrypted").c_str()), 0);
             return test.SyncFailingToSave();
         },
         [](DataFolderFull& test) {
             EXPECT_TRUE(test.Clean());
             const auto records = ListedRecords(platform::JoinPath(test.OnA().AppData(), "0.list"));
             ASSERT_TRUE(records);
             EXPECT_EQ(records->size(), 19u);
         }},
        // Removing the share or changing its password: the list of shares cannot record either,
        // so neither happens; the next start would undo them.
        {"ShareRemoveSavingTheShareList",
         [](DataFolderFull& test) {
             return test.Run({"share", "remove", "0"});
         },
         [](DataFolderFull& test) {
             EXPECT_EQ(test.Run({"share", "list"}).out.substr(0, 2), "0\t");
             EXPECT_TRUE(test.Clean());
         }},
        {"SharePasswordSavingTheShareList",
         [](DataFolderFull& test) {
             return test.Run({"share", "password", "0", "--password-stdin"}, "pw\nnew password\n");
         },
         [](DataFolderFull& test) {
             // The old password still opens the exchange files; the new one was never used.
             EXPECT_TRUE(test.Clean());
             const auto records = PairsListRecords(platform::JoinPath(test.OnA().AppData(), "pairs.list"));
             ASSERT_TRUE(records && records->size() == 1);
             EXPECT_EQ(records->front().password, "pw");
         }},
        // A second share: the list of shares cannot take it, so it is refused.
        {"ShareAddSavingTheShareList",
         [](DataFolderFull& test) {
             (void)platform::CreateFolders(test.Temp("A/Other"));
             return test.Run({"share", "add", test.Temp("A/Other"), test.Temp("A/Other.exchange"), "--password-stdin"});
         },
         [](DataFolderFull& test) {
             const ProcessResult again =
                 test.Run({"share", "add", test.Temp("A/Other"), test.Temp("A/Other.exchange"), "--password-stdin"});
             EXPECT_EQ(again.exitCode, 0) << Show(again);
             EXPECT_EQ(again.out, "1\n");
             EXPECT_EQ(SharesInPairsList(platform::JoinPath(test.OnA().AppData(), "pairs.list")),
                       std::optional<std::size_t>(2));
         }},
    };
}

TEST_P(DataFolderFull, ThePreviousListSurvivesAndTheFailureIsReported) {
    const ListSave& c = GetParam();
    PutDataFolderOnSmallDisk();
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < 20; ++i) WriteFile(A.W("file " + std::to_string(i) + ".txt"), "content " + std::to_string(i));
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));

    const std::string filler = platform::JoinPath(A.data, "filler");
    const std::uint64_t filled = dataDisk.FillWith(filler);
    const auto before = DataFiles();
    ASSERT_TRUE(before.contains("pairs.list") && before.contains("0.list"));

    const ProcessResult r = c.run(*this);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    // Every state file as it was, byte for byte, and no piece of a new one beside them.
    auto after = DataFiles();
    after.erase("quorvane.lock");  // the guard's owner pid, rewritten by every run
    // The journal of copies made since the list was saved: appended to where its last block has room.
    after.erase("0.journal");
    auto expected = before;
    expected.erase("quorvane.lock");
    expected.erase("0.journal");
    EXPECT_TRUE(after == expected) << "the data folder changed while its disk was full";
    EXPECT_EQ(e2e::TemporaryFiles(A.data), std::vector<std::string>{});
    std::cout << "disk filled with " << filled << " bytes; " << Show(r);

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    c.afterSpaceReturns(*this);
}

INSTANTIATE_TEST_SUITE_P(Faults, DataFolderFull, ::testing::ValuesIn(ListSaves()),
                         [](const ::testing::TestParamInfo<ListSave>& row) { return row.param.name; });

// The cloud folder fills up while a new version of a big file is encrypted into it: the old
// encrypted version stays whole, and the new one follows once there is room.
TEST_F(DiskFullTest, CloudFolderFullDuringAnEncryptionKeepsTheOldVersion) {
    const std::string cloud = platform::ParentPath(A.exchange);
    Mount(cloudDisk, cloud, 16 << 20);
    if (IsSkipped()) return;
    ASSERT_TRUE(platform::CreateFolders(A.exchange));
    e2e::WriteBigFile(A.W("big.bin"), "first", 1 << 20);
    WriteFile(A.W("small.txt"), "small");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    const std::string encrypted = A.E("big.bin.encrypted");
    const e2e::Tree old = e2e::Snapshot(A.exchange);

    // Less room than the new version needs.
    const std::string filler = platform::JoinPath(cloud, "filler");
    (void)cloudDisk.FillWith(filler, 3 << 20);
    const std::uint64_t room = cloudDisk.FreeBytes();
    e2e::WriteBigFile(A.W("big.bin"), "second", 6 << 20);
    const std::string second = e2e::FileDigest(A.W("big.bin"));
    ASSERT_LT(room, 6u << 20);

    const ProcessResult full = Sync(A);
    EXPECT_EQ(full.exitCode, 1) << Show(full);
    EXPECT_NE(full.err.find("quorvane: Cannot encrypt file " + A.W("big.bin") +
                            ": the disk of the exchange folder is full\n"),
              std::string::npos)
        << Show(full);
    EXPECT_TRUE(e2e::SameTrees(old, e2e::Snapshot(A.exchange), "before", "after"));
    EXPECT_EQ(e2e::TemporaryFiles(cloud), std::vector<std::string>{});
    EXPECT_EQ(e2e::FileDigest(A.W("big.bin")), second);
    std::cout << "room for " << room << " bytes; " << Show(full);

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    EXPECT_TRUE(SyncClean(A));
    std::string failure;
    const auto plain = DecryptWithCommand(A, encrypted, "pw", temp / "plain", &failure);
    ASSERT_TRUE(plain) << failure;
    EXPECT_EQ(e2e::Sha256Hex(*plain), second);
}

}  // namespace
}  // namespace quorvane::faults
