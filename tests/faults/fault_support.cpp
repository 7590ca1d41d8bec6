/*
 * Support code for tests that fill disks or kill runs, in three groups. SmallDisk mounts a tmpfs,
 * remembers its folder in m_folder, and measures, fills and unmounts it through that one field, so
 * a successful Mount comes before the rest. SeededRandom draws a scenario's choices from one
 * printable seed. The remaining functions compare what is on disk with recorded digests, or read
 * the program's own state files and log, and report unreadable input as an empty optional or a
 * zero count.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/text.h"
#include "platform/file_system.h"
#include "shares/pairs_list.h"
#include "sync/file_list.h"

namespace quorvane::faults {
namespace fs = std::filesystem;

namespace {

// A mount namespace of our own, entered once, with every mount private to it: nothing mounted
// here is seen outside, and the kernel drops it all when the last process in it ends.
bool InOwnMountNamespace() {
    // The static runs its initializer once per process, so later disks reuse the first answer
    // instead of unsharing again.
    static const bool entered = [] {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        // A new namespace starts with the propagation of the old one; where that is shared, mounts
        // would still travel back out unless the whole tree is made private.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
}

}  // namespace

// One object tracks one mount: a second Mount without Unmount in between would forget the first
// folder.
bool SmallDisk::Mount(const std::string& folder, std::uint64_t bytes, std::string* error) {
    (void)InOwnMountNamespace();  // without it the mount is shared, and the destructor still removes it
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        if (error != nullptr) *error = "mount -t tmpfs on " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Set only after the mount succeeded, so that a refused mount leaves nothing for the
    // destructor to unmount.
    m_folder = folder;
    return true;
}

// Tries 100 times, 20 ms apart, so a busy disk gets about two seconds. EINVAL (no mount there) and
// ENOENT (no such folder) count as done, since there is nothing left to remove.
void SmallDisk::Unmount() {
    if (m_folder.empty()) return;
    // A child that still has a file open there keeps it busy for a moment after it ended.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::umount2(m_folder.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT) {
            m_folder.clear();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Last resort: detaching takes the mount out of the tree at once, and the kernel frees it when
    // its last user closes.
    if (::umount2(m_folder.c_str(), MNT_DETACH) != 0)
        ADD_FAILURE() << "cannot unmount " << m_folder << ": " << std::strerror(errno);
    m_folder.clear();
}

std::uint64_t SmallDisk::FreeBytes() const {
    struct statvfs st {};
    // Zero means either a full disk or a failed query, for instance when nothing is mounted.
    if (::statvfs(m_folder.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::uint64_t SmallDisk::FillWith(const std::string& path, std::uint64_t leave) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << path << ": " << std::strerror(errno);
        return 0;
    }
    const std::string chunk(64 * 1024, 'x');
    std::uint64_t written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        // Near the end a write may be cut short; the part written is counted and the loop goes on
        // until ENOSPC.
        if (n > 0) {
            written += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != ENOSPC) ADD_FAILURE() << "filling " << path << ": " << std::strerror(errno);
        break;
    }
    if (leave > 0) {
        // Guards the unsigned subtraction: with 2 MiB written and 3 MiB to leave, the file is cut
        // to 0 instead of wrapping round.
        written = written > leave ? written - leave : 0;
        if (::ftruncate(fd, static_cast<off_t>(written)) != 0) ADD_FAILURE() << "cannot shorten " << path;
    }
    ::close(fd);
    return written;
}

SeededRandom::SeededRandom() {
    if (const char* fixed = std::getenv("QRV_FAULT_SEED")) {
        m_seed = std::strtoull(fixed, nullptr, 10);
    } else {
        m_seed = std::random_device{}() ^
                 static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    m_engine.seed(m_seed);
}

// `low` must not exceed `high`, so a caller passing size() - 1 has to rule out an empty list
// first.
std::uint64_t SeededRandom::Between(std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(m_engine);
}

// The digest comes from `content`, not from the file read back, and a second write to the same
// path replaces the first.
void WriteRecorded(Digests& written, const std::string& root, const std::string& relative, const std::string& content) {
    testing::WriteFile(platform::JoinPath(root, relative), content);
    written[relative] = e2e::Sha256Hex(content);
}

::testing::AssertionResult HoldsExactly(const Digests& expected, const std::string& root, const std::string& name) {
    const e2e::Tree tree = e2e::Snapshot(root);
    std::vector<std::string> missing, wrong, extra;
    for (const auto& [path, digest] : expected) {
        auto it = tree.find(path);
        if (it == tree.end()) {
            missing.push_back(path);
        } else if (it->second.digest != digest) {
            wrong.push_back(path);
        }
    }
    for (const auto& [path, file] : tree) {
        if (!expected.contains(path)) extra.push_back(path);
    }
    if (missing.empty() && wrong.empty() && extra.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << name << " does not hold what was written (" << expected.size() << " files expected, " << tree.size()
            << " there)\n";
    const auto show = [&](const char* what, const std::vector<std::string>& paths) {
        // Long lists are cut: 25 missing files give 20 lines and "... and 5 more missing".
        for (std::size_t i = 0; i < paths.size() && i < 20; ++i) failure << "  " << what << ": " << paths[i] << "\n";
        if (paths.size() > 20) failure << "  ... and " << paths.size() - 20 << " more " << what << "\n";
    };
    show("missing", missing);
    show("other content", wrong);
    show("not written", extra);
    return failure;
}

std::vector<std::string> TemporaryFilesUnder(const std::vector<std::string>& roots) {
    std::vector<std::string> found;
    for (const auto& root : roots) {
        for (auto& path : e2e::TemporaryFiles(root)) found.push_back(std::move(path));
    }
    return found;
}

std::optional<std::map<std::string, int>> ListedRecords(const std::string& listFile) {
    auto bytes = platform::ReadWholeFile(listFile);
    if (!bytes) return std::nullopt;
    std::vector<CFileInfo> records;
    if (!CFilesList::ParseRecords(*bytes, listFile, nullptr, records)) return std::nullopt;
    std::map<std::string, int> out;
    for (const auto& record : records) {
        std::string name = record.m_name;
        // "file 0.txt.encrypted" becomes "file 0.txt", so both spellings share one key; the later
        // record wins and the map's size counts distinct names.
        if (name.ends_with(".encrypted")) name.resize(name.size() - std::string_view(".encrypted").size());
        out[name] = static_cast<int>(record.m_state);
    }
    return out;
}

std::optional<std::vector<CPairsList::PairRecord>> PairsListRecords(const std::string& pairsList) {
    auto bytes = platform::ReadWholeFile(pairsList);
    if (!bytes) return std::nullopt;
    return CPairsList::ParseRecords(*bytes, pairsList, nullptr);
}

// An unreadable list gives no value, which stays distinct from a readable list of 0 shares.
std::optional<std::size_t> SharesInPairsList(const std::string& pairsList) {
    auto records = PairsListRecords(pairsList);
    if (!records) return std::nullopt;
    return records->size();
}

// Counts matches that do not overlap; `text` must not be empty, because the search advances by its
// length. A log that cannot be read or decoded from UTF-16 also gives 0.
std::size_t CountInLog(const Computer& c, const std::string& text) {
    const auto bytes = platform::ReadWholeFile(platform::JoinPath(c.AppData(), "quorvane.log"));
    const std::string log = bytes ? core::Utf16LEToUtf8(*bytes).value_or("") : "";
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

// The scratch file is deleted before the run, so content left by an earlier call cannot pass for
// this result. The plain file stays there afterwards.
std::optional<std::string> DecryptWithCommand(const Computer& c, const std::string& encrypted,
                                              const std::string& password, const std::string& scratchFile,
                                              std::string* failure) {
    ::unlink(scratchFile.c_str());
    const testing::ProcessResult r =
        testing::RunProcess({testing::QuorvaneBinary(), "decrypt-file", encrypted, scratchFile, "--password-stdin"},
                            c.Env(), password + "\n", std::chrono::seconds(120));
    if (r.exitCode != 0) {
        if (failure != nullptr) *failure = e2e::Show(r);
        return std::nullopt;
    }
    return testing::ReadFile(scratchFile);
}

}  // namespace quorvane::faults
