// A share acts only inside its own two folders: an unmounted disk, a folder put in the place of the
// share's folder, or another file system that vanished inside the share never lead to deletions;
// `share confirm-folders` accepts folders moved on purpose, and `sync --confirm-deletions` lets a
// deletion of most of a share go ahead.
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "e2e_support.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace {

using testing::FileExists;
using testing::WriteFile;

// As `sync` lists it among the problems.
const std::string kSuspended =
    "quorvane: Synchronization for the folder \"Plans\" has been suspended since one of its folders is not accessible "
    "now.\n";

// Mounts made here stay in a mount namespace of this test process, which the program under test
// inherits; they are invisible to the machine and vanish with the process.
bool InOwnMountNamespace() {
    static const bool entered = [] {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
}

// A disk (a tmpfs) whose folders are mounted onto others and taken away again, as a removable
// disk is; the same folder with the same files comes back when it is mounted again.
class Disk {
  public:
    explicit Disk(std::string folder) : m_folder(std::move(folder)) {
        (void)platform::CreateFolders(m_folder);
        if (::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") == 0)
            m_mounted.push_back(m_folder);
    }
    ~Disk() {
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) (void)::umount2(it->c_str(), MNT_DETACH);
    }
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    bool Ready() const { return !m_mounted.empty(); }
    // The folder `name` of the disk, mounted on `target`.
    ::testing::AssertionResult Attach(const std::string& name, const std::string& target) {
        const std::string source = platform::JoinPath(m_folder, name);
        (void)platform::CreateFolders(source);
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return ::testing::AssertionFailure()
                   << "mount --bind " << source << " " << target << ": " << std::strerror(errno);
        m_mounted.push_back(target);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Detach(const std::string& target) {
        // A program that just ended may keep it busy for a moment.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (::umount2(target.c_str(), 0) == 0) {
                std::erase(m_mounted, target);
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << "umount " << target << ": " << std::strerror(errno);
    }

  private:
    std::string m_folder;
    std::vector<std::string> m_mounted;
};

class ShareRoots : public TwoComputers {
  protected:
    // Empty when mounts can be made here; otherwise why not.
    static std::string CannotMount() {
        if (::geteuid() != 0) return "mounting needs root";
        if (!InOwnMountNamespace()) return std::string("no mount namespace of our own: ") + std::strerror(errno);
        return {};
    }
};

struct UnmountCase {
    const char* label;
    bool working;  // the folder on the disk; else the exchange folder
    friend void PrintTo(const UnmountCase& c, std::ostream* out) { *out << c.label; }
};

class UnmountedRoot : public ShareRoots, public ::testing::WithParamInterface<UnmountCase> {};

TEST_P(UnmountedRoot, NothingIsDeletedAndTheShareResumesWhenTheDiskIsBack) {
    if (const std::string why = CannotMount(); !why.empty()) GTEST_SKIP() << why;
    Disk disk(temp / "disk");
    ASSERT_TRUE(disk.Ready()) << std::strerror(errno);
    const bool working = GetParam().working;
    const std::string& onDisk = working ? A.working : A.exchange;
    const std::string& other = working ? A.exchange : A.working;
    ASSERT_TRUE(disk.Attach("folder", onDisk));
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("docs/b.txt"), "beta");
    idA = ShareAdd(A, "correct horse");
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree onDiskBefore = Snapshot(onDisk);
    const Tree otherBefore = Snapshot(other);
    ASSERT_EQ(onDiskBefore.size(), 2u);
    ASSERT_EQ(otherBefore.size(), 2u);

    // The disk is taken out: its mount point stays, empty.
    ASSERT_TRUE(disk.Detach(onDisk));
    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(r.err, kSuspended + "quorvane: The " + (working ? "working" : "exchange") + " folder " + onDisk +
                         " is not the share's folder any more (it was replaced, moved or unmounted); `quorvane share "
                         "confirm-folders 0` accepts it as it is now\n")
        << Show(r);
    EXPECT_TRUE(SameTrees(otherBefore, Snapshot(other), "before", "after"));
    EXPECT_TRUE(AllEntries(onDisk).empty()) << "something was written into the empty mount point";
    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.out, "0\tPlans\tsuspended\t" + A.working + "\t" + A.exchange + "\n") << Show(r);

    // The disk is back: the share resumes and every file is still there.
    ASSERT_TRUE(disk.Attach("folder", onDisk));
    ASSERT_TRUE(SyncClean(A));
    EXPECT_TRUE(SameTrees(onDiskBefore, Snapshot(onDisk), "before", "after"));
    EXPECT_TRUE(SameTrees(otherBefore, Snapshot(other), "before", "after"));
    r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n") << Show(r);
}

INSTANTIATE_TEST_SUITE_P(EitherFolder, UnmountedRoot,
                         ::testing::Values(UnmountCase{"WorkingFolder", true}, UnmountCase{"ExchangeFolder", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Another disk mounted inside the working folder is synchronised like any folder; when it is
// taken out its files are not deleted from the exchange folder, until the user says it is gone.
TEST_F(ShareRoots, AVanishedMountInsideTheShareIsNotTakenForDeletedFiles) {
    if (const std::string why = CannotMount(); !why.empty()) GTEST_SKIP() << why;
    Disk card(temp / "card");
    ASSERT_TRUE(card.Ready()) << std::strerror(errno);
    ASSERT_TRUE(platform::CreateFolders(A.W("photos")));
    ASSERT_TRUE(card.Attach("DCIM", A.W("photos")));
    WriteFile(A.W("photos/p1.jpg"), "first picture");
    WriteFile(A.W("photos/p2.jpg"), "second picture");
    WriteFile(A.W("letter.txt"), "dear all");
    idA = ShareAdd(A, "correct horse");
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree exchangeBefore = Snapshot(A.exchange);
    ASSERT_EQ(exchangeBefore.size(), 3u);

    ASSERT_TRUE(card.Detach(A.W("photos")));
    WriteFile(A.W("new.txt"), "the rest of the share goes on");
    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(r.err, "quorvane: The folder " + A.W("photos") +
                         " was another file system mounted in the share and is not mounted now; nothing below it is "
                         "synchronised. `quorvane share confirm-folders 0` forgets it\n")
        << Show(r);
    Tree exchangeAfter = Snapshot(A.exchange);
    EXPECT_EQ(exchangeAfter.erase("new.txt.encrypted"), 1u) << Describe(exchangeAfter);
    EXPECT_TRUE(SameTrees(exchangeBefore, exchangeAfter, "before", "after"));
    EXPECT_TRUE(AllEntries(A.W("photos")).empty()) << "something was written into the empty mount point";

    ASSERT_TRUE(card.Attach("DCIM", A.W("photos")));
    ASSERT_TRUE(SyncClean(A));
    EXPECT_EQ(Snapshot(A.working).size(), 4u);

    // Taken out for good: once the user says so and has seen what goes, its files go from the
    // exchange folder too.
    ASSERT_TRUE(card.Detach(A.W("photos")));
    r = Cli(A, {"share", "confirm-folders", "0"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.err.find("quorvane: 2 files would be deleted from the exchange folder"), std::string::npos) << Show(r);
    EXPECT_TRUE(FileExists(A.E("photos/p1.jpg.encrypted")));
    r = Cli(A, {"sync", "--confirm-deletions", "0", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_FALSE(FileExists(A.E("photos/p1.jpg.encrypted")));
    EXPECT_FALSE(FileExists(A.E("photos/p2.jpg.encrypted")));
    EXPECT_TRUE(FileExists(A.E("letter.txt.encrypted")));
}

constexpr const char* kLosetup = "/usr/sbin/losetup";

// A disk of its own (an ext4 image on a loop device), mounted at a folder as a USB disk is. The
// device node is the kernel's: two images can be put on the same one in turn, or one image on two.
class LoopDisk {
  public:
    explicit LoopDisk(std::string image) : m_image(std::move(image)) {
        const ProcessResult made = testing::RunProcess({"/usr/bin/truncate", "-s", "24M", m_image});
        const ProcessResult formatted =
            made.exitCode == 0 ? testing::RunProcess({"/usr/sbin/mkfs.ext4", "-q", "-F", m_image}) : made;
        if (formatted.exitCode != 0) m_problem = "mkfs.ext4: " + formatted.err;
    }
    ~LoopDisk() {
        if (!m_mountedAt.empty()) (void)::umount2(m_mountedAt.c_str(), MNT_DETACH);
        for (const auto& device : m_devices) (void)testing::RunProcess({kLosetup, "-d", device});
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    const std::string& Problem() const { return m_problem; }
    // Puts the image on `device`, or on the first free loop device when it is empty.
    ::testing::AssertionResult Attach(const std::string& device = {}) {
        const ProcessResult r = device.empty() ? testing::RunProcess({kLosetup, "--show", "-f", m_image})
                                               : testing::RunProcess({kLosetup, device, m_image});
        if (r.exitCode != 0) return ::testing::AssertionFailure() << "losetup: " << r.err;
        m_devices.push_back(device.empty() ? r.out.substr(0, r.out.find('\n')) : device);
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Detach(const std::string& device) {
        const ProcessResult r = testing::RunProcess({kLosetup, "-d", device});
        if (r.exitCode != 0) return ::testing::AssertionFailure() << "losetup -d: " << r.err;
        std::erase(m_devices, device);
        return ::testing::AssertionSuccess();
    }
    const std::string& Device() const { return m_devices.back(); }
    // Mounts the image's newest device at `folder`.
    ::testing::AssertionResult Mount(const std::string& folder) {
        if (::mount(Device().c_str(), folder.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0)
            return ::testing::AssertionFailure() << "mount " << Device() << ": " << std::strerror(errno);
        m_mountedAt = folder;
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Unmount() {
        // A program that just ended may keep it busy for a moment.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (::umount2(m_mountedAt.c_str(), 0) == 0) {
                m_mountedAt.clear();
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << "umount " << m_mountedAt << ": " << std::strerror(errno);
    }

  private:
    std::string m_image;
    std::string m_problem;
    std::vector<std::string> m_devices;
    std::string m_mountedAt;
};

class DiskRoots : public ShareRoots {
  protected:
    static std::string CannotUseLoopDisks() {
        if (std::string why = CannotMount(); !why.empty()) return why;
        if (!FileExistsAnyKind("/dev/loop-control") || !FileExistsAnyKind(kLosetup) ||
            !FileExistsAnyKind("/usr/sbin/mkfs.ext4"))
            return "no loop devices, losetup or mkfs.ext4 here";
        return {};
    }
    static bool FileExistsAnyKind(const char* path) {
        struct stat st {};
        return ::stat(path, &st) == 0;
    }
};

// Last month's copy of the working folder on a second disk, plugged in where the share's disk was
// and given the same device node: its root has the same device number and inode as the share's,
// but it is another file system, and nothing of it may reach the exchange folder.
TEST_F(DiskRoots, AnotherDiskUnderTheSameDeviceNodeSuspendsTheShare) {
    if (const std::string why = CannotUseLoopDisks(); !why.empty()) GTEST_SKIP() << why;
    LoopDisk old(temp / "old.img");
    LoopDisk current(temp / "current.img");
    ASSERT_EQ(old.Problem(), "");
    ASSERT_EQ(current.Problem(), "");
    ASSERT_TRUE(old.Attach());
    ASSERT_TRUE(old.Mount(A.working));
    for (int i = 0; i < 3; ++i) {
        WriteFile(A.W("f" + std::to_string(i) + ".txt"), "last month " + std::to_string(i));
        ShiftMtime(A.W("f" + std::to_string(i) + ".txt"), -30 * 24 * 3600);
    }
    ASSERT_TRUE(old.Unmount());
    const std::string node = old.Device();
    ASSERT_TRUE(old.Detach(node));

    ASSERT_TRUE(current.Attach(node));
    ASSERT_TRUE(current.Mount(A.working));
    for (int i = 0; i < 3; ++i) WriteFile(A.W("f" + std::to_string(i) + ".txt"), "today " + std::to_string(i));
    WriteFile(A.W("only-today.txt"), "new");
    idA = ShareAdd(A, "correct horse");
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree exchange = Snapshot(A.exchange);
    ASSERT_EQ(exchange.size(), 4u);
    ASSERT_TRUE(current.Unmount());
    ASSERT_TRUE(current.Detach(node));

    ASSERT_TRUE(old.Attach(node));
    ASSERT_TRUE(old.Mount(A.working));
    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(r.err, kSuspended + "quorvane: The working folder " + A.working +
                         " is not the share's folder any more (it was replaced, moved or unmounted); `quorvane share "
                         "confirm-folders 0` accepts it as it is now\n")
        << Show(r);
    EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));
}

// The share's own disk under another device node (plugged into another port): the same folder,
// and the share goes on by itself.
TEST_F(DiskRoots, TheSameDiskUnderAnotherDeviceNodeIsTheSameFolder) {
    if (const std::string why = CannotUseLoopDisks(); !why.empty()) GTEST_SKIP() << why;
    LoopDisk disk(temp / "disk.img");
    ASSERT_EQ(disk.Problem(), "");
    ASSERT_TRUE(disk.Attach());
    ASSERT_TRUE(disk.Mount(A.working));
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("docs/b.txt"), "beta");
    idA = ShareAdd(A, "correct horse");
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree working = Snapshot(A.working);
    const Tree exchange = Snapshot(A.exchange);
    ASSERT_TRUE(disk.Unmount());
    const std::string first = disk.Device();
    ASSERT_TRUE(disk.Attach());  // a second node while the first is still taken
    ASSERT_NE(disk.Device(), first);
    ASSERT_TRUE(disk.Detach(first));
    ASSERT_TRUE(disk.Mount(A.working));

    WriteFile(A.W("c.txt"), "gamma");
    ASSERT_TRUE(SyncClean(A));
    EXPECT_TRUE(FileExists(A.E("c.txt.encrypted")));
    Tree after = Snapshot(A.exchange);
    after.erase("c.txt.encrypted");
    EXPECT_TRUE(SameTrees(exchange, after, "before", "after"));
    ProcessResult r = Cli(A, {"share", "list"});
    EXPECT_EQ(r.out, "0\tPlans\tactive\t" + A.working + "\t" + A.exchange + "\n") << Show(r);
}

// Moves the entries of `from` into a new folder put in its place: the same files in another folder.
void RecreateFolder(const std::string& folder) {
    const std::string old = folder + ".old";
    ASSERT_EQ(::rename(folder.c_str(), old.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::directory_iterator(old)) {
        const std::string name = entry.path().filename().string();
        ASSERT_EQ(::rename(entry.path().c_str(), platform::JoinPath(folder, name).c_str()), 0) << name;
    }
    ASSERT_EQ(::rmdir(old.c_str()), 0);
}

TEST_F(ShareRoots, ConfirmFoldersAcceptsAFolderRecreatedOnPurpose) {
    WriteFile(A.W("a.txt"), "alpha");
    WriteFile(A.W("docs/b.txt"), "beta");
    idA = ShareAdd(A, "correct horse");
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree working = Snapshot(A.working);
    const Tree exchange = Snapshot(A.exchange);

    ASSERT_NO_FATAL_FAILURE(RecreateFolder(A.working));
    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(r.err, kSuspended + "quorvane: The working folder " + A.working +
                         " is not the share's folder any more (it was replaced, moved or unmounted); `quorvane share "
                         "confirm-folders 0` accepts it as it is now\n")
        << Show(r);

    r = Cli(A, {"share", "confirm-folders", "0"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out, "the folders of share 0 \"Plans\" are accepted as they are now\n") << Show(r);
    EXPECT_EQ(r.err, "") << Show(r);
    ASSERT_TRUE(SyncClean(A));
    EXPECT_TRUE(SameTrees(working, Snapshot(A.working), "before", "after"));
    EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));

    r = Cli(A, {"share", "confirm-folders", "5"});
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_EQ(r.err, "quorvane: there is no share with the id 5\n") << Show(r);
    ASSERT_EQ(::rename(A.exchange.c_str(), (A.exchange + ".away").c_str()), 0);
    r = Cli(A, {"share", "confirm-folders", "0"});
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_EQ(r.err, "quorvane: the folders of share 0 are not both there (" + A.working + ", " + A.exchange +
                         "); nothing was confirmed\n")
        << Show(r);
}

struct EmptiedCase {
    const char* label;
    int files;
    friend void PrintTo(const EmptiedCase& c, std::ostream* out) { *out << c.label; }
};

class EmptyFolderConfirmed : public ShareRoots, public ::testing::WithParamInterface<EmptiedCase> {};

// The working folder replaced by an empty one: the share is suspended, and accepting the empty
// folder is no licence to delete. Every deletion it would cause is shown first, whatever the
// share's size, and the way back fills the working folder again from the exchange folder.
TEST_P(EmptyFolderConfirmed, DeletesNothingUnseenAndRestoresTheFolder) {
    const int files = GetParam().files;
    for (int i = 0; i < files; ++i) WriteFile(A.W("notes/n" + std::to_string(i) + ".txt"), "note " + std::to_string(i));
    idA = ShareAdd(A, "correct horse");
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    const Tree working = Snapshot(A.working);
    const Tree exchange = Snapshot(A.exchange);
    ASSERT_EQ(exchange.size(), static_cast<std::size_t>(files));

    ASSERT_EQ(::rename(A.working.c_str(), (A.working + ".moved").c_str()), 0);
    ASSERT_EQ(::mkdir(A.working.c_str(), 0755), 0);
    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_NE(r.err.find("`quorvane share confirm-folders 0`"), std::string::npos) << Show(r);

    r = Cli(A, {"share", "confirm-folders", "0"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    const std::string held = "quorvane: The working folder " + A.working + " of share Plans is now empty: " +
                             std::to_string(files) +
                             " encrypted files would be deleted from the exchange folder and so from every computer; "
                             "nothing was deleted. `quorvane sync --confirm-deletions 0` deletes them; `quorvane share "
                             "restore-folder 0` fills the working folder again from the exchange folder instead\n";
    for (int run = 0; run < 2; ++run) {
        r = Sync(A);
        EXPECT_EQ(r.exitCode, 1) << Show(r);
        EXPECT_EQ(r.err, held) << Show(r);
        EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));
    }

    r = Cli(A, {"share", "restore-folder", "0"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_TRUE(SameTrees(working, Snapshot(A.working), "before", "restored"));
    EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));
    ASSERT_TRUE(SyncClean(A));
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyFolderConfirmed,
                         ::testing::Values(EmptiedCase{"ThreeFiles", 3}, EmptiedCase{"AHundredFiles", 100}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The user really deletes most of a folder: the guard holds it once, and the confirmed sync
// carries it out.
TEST_F(ShareRoots, SyncConfirmsADeletionOfMostOfTheShare) {
    for (int i = 0; i < 100; ++i) WriteFile(A.W("notes/n" + std::to_string(i) + ".txt"), "note " + std::to_string(i));
    idA = ShareAdd(A, "correct horse");
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    for (int i = 0; i < 60; ++i) ASSERT_EQ(::unlink(A.W("notes/n" + std::to_string(i) + ".txt").c_str()), 0);
    const Tree exchange = Snapshot(A.exchange);
    ASSERT_EQ(exchange.size(), 100u);

    ProcessResult r = Sync(A);
    EXPECT_EQ(r.exitCode, 1) << Show(r);
    EXPECT_EQ(r.err, "quorvane: 60 files would be deleted from the exchange folder " + A.exchange +
                         " of share Plans, and so from every computer, because they are missing from the working "
                         "folder; nothing was deleted. `quorvane sync --confirm-deletions 0` deletes them; `quorvane "
                         "share restore-folder 0` puts them back into the working folder instead\n")
        << Show(r);
    EXPECT_TRUE(SameTrees(exchange, Snapshot(A.exchange), "before", "after"));

    r = Cli(A, {"sync", "--confirm-deletions", "4"});
    EXPECT_EQ(r.exitCode, 4) << Show(r);
    EXPECT_EQ(r.err, "quorvane: there is no share with the id 4\n") << Show(r);

    r = Cli(A, {"sync", "--confirm-deletions", "0", "--timeout", "300"});
    EXPECT_EQ(r.exitCode, 0) << Show(r);
    EXPECT_EQ(r.out,
              "synchronised: 0 encrypted, 0 decrypted, deleted 0 in the working folder and 60 in the exchange folder, "
              "no backups, no errors\n")
        << Show(r);
    EXPECT_EQ(Snapshot(A.exchange).size(), 40u);
    EXPECT_TRUE(SyncClean(A));
}

}  // namespace
}  // namespace quorvane::e2e
