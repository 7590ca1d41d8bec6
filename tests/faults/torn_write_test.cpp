// A working file held open and rewritten in place, again and again, while synchronisations run:
// no copy that the reading itself tore ever reaches the exchange folder. Every version of the file
// is one 32-byte block ("v" and the version number) repeated, so any mixture shows.
//
// A copy is the file as it stood at one moment. The writer goes front to back, so at any moment
// the file holds one whole version, or the next version in front of the one before it (while a
// rewrite is under way). Anything else (an older version in front of a newer one, versions that
// do not follow each other, more than two) is a copy torn by writes made while it was read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "fault_support.h"
#include "platform/file_system.h"

namespace quorvane::faults {
namespace {

using e2e::ProcessResult;
using e2e::Show;
using namespace std::chrono_literals;

constexpr std::size_t kBlock = 32;
constexpr std::size_t kBlocks = 32 * 1024;  // 1 MiB
constexpr std::size_t kChunk = 64 * 1024;   // written in 16 pieces: a reader can fall between them

std::string Block(std::uint64_t version) {
    char block[kBlock + 1];
    std::snprintf(block, sizeof block, "v%030" PRIu64 "\n", version);
    return std::string(block, kBlock);
}

std::string Version(std::uint64_t version) {
    std::string content;
    content.reserve(kBlock * kBlocks);
    const std::string block = Block(version);
    for (std::size_t i = 0; i < kBlocks; ++i) content += block;
    return content;
}

// The versions the blocks of a content belong to, front to back, as runs of equal blocks; none
// when a block is no block of any version or the size is not a version's.
std::optional<std::vector<std::pair<std::uint64_t, std::size_t>>> Runs(const std::string& content) {
    if (content.size() != kBlock * kBlocks) return std::nullopt;
    std::vector<std::pair<std::uint64_t, std::size_t>> runs;
    for (std::size_t at = 0; at < content.size(); at += kBlock) {
        if (!runs.empty() && content.compare(at, kBlock, content, at - kBlock, kBlock) == 0) {
            ++runs.back().second;
            continue;
        }
        std::uint64_t version = 0;
        if (std::sscanf(content.c_str() + at, "v%30" SCNu64, &version) != 1 ||
            content.compare(at, kBlock, Block(version)) != 0)
            return std::nullopt;
        runs.emplace_back(version, 1);
    }
    return runs;
}

std::string Describe(const std::optional<std::vector<std::pair<std::uint64_t, std::size_t>>>& runs) {
    if (!runs) return "not made of whole blocks of versions";
    std::string out;
    for (const auto& [version, blocks] : *runs)
        out += "version " + std::to_string(version) + " x " + std::to_string(blocks) + " blocks; ";
    return out;
}

// Rewrites the file in place through one descriptor held open, version after version, with a
// short random pause now and then so that some copies can be made whole.
class Rewriter {
  public:
    Rewriter(const std::string& path, std::uint64_t seed) : m_seed(seed) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        m_thread = std::thread([this] { Run(); });
    }
    ~Rewriter() { Stop(); }
    // Stops after the version being written; the last version written whole.
    std::uint64_t Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return m_version;
    }
    bool Opened() const { return m_fd >= 0; }

  private:
    void Run() {
        std::mt19937_64 random(m_seed);
        for (std::uint64_t version = 1; !m_stop; ++version) {
            const std::string content = Version(version);
            for (std::size_t at = 0; at < content.size(); at += kChunk) {
                if (::pwrite(m_fd, content.data() + at, kChunk, static_cast<off_t>(at)) != static_cast<ssize_t>(kChunk))
                    return;
            }
            m_version = version;
            if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        }
    }

    int m_fd = -1;
    std::uint64_t m_seed;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_version{0};
    std::thread m_thread;
};

using TornWriteTest = e2e::TwoComputers;

TEST_F(TornWriteTest, AFileRewrittenWhileSyncsRunReachesTheExchangeFolderOnlyAsItStood) {
    SeededRandom random;
    SCOPED_TRACE("QRV_FAULT_SEED=" + std::to_string(random.Seed()));
    constexpr int kSyncs = 8;
    testing::WriteFile(A.W("live.bin"), Version(0));
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    ASSERT_TRUE(SyncClean(A));
    const std::string encrypted = A.E("live.bin.encrypted");

    // Every encrypted version that appears, kept as it was.
    std::vector<std::string> seen;
    std::set<std::string> digests;
    ino_t lastInode = 0;
    const auto look = [&] {
        struct stat st {};
        if (::stat(encrypted.c_str(), &st) != 0 || st.st_ino == lastInode) return;
        lastInode = st.st_ino;  // each version is a new file renamed into place
        auto bytes = platform::ReadWholeFile(encrypted);
        if (bytes && digests.insert(e2e::Sha256Hex(*bytes)).second) seen.push_back(std::move(*bytes));
    };
    look();

    Rewriter rewriter(A.W("live.bin"), random.Seed());
    ASSERT_TRUE(rewriter.Opened());
    int finished = 0;
    int backupNameTaken = 0;
    for (int i = 0; i < kSyncs; ++i) {
        // The file never settles, so a run ends at its time-out unless it catches a pause.
        testing::ChildProcess sync({testing::QuorvaneBinary(), "sync", "--timeout", "2", "--quiet"}, A.Env());
        while (sync.IsRunning()) {
            look();
            std::this_thread::sleep_for(2ms);
        }
        look();
        const ProcessResult r = sync.Wait(10s);
        // A file that changes while it is copied is tried again, never an error. A run that ends
        // at its time-out has not saved the list: the next one takes the copies it made for
        // changes from elsewhere and keeps them as dated backups, and two such backups within a
        // second find the name taken, which is listed. That and nothing else.
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Cannot create backup file (" + A.E("live-")))
                ++backupNameTaken;
            else
                ADD_FAILURE() << "listed: " << line << "\n" << Show(r);
        }
        finished += r.exitCode == 0;
    }
    const std::uint64_t last = rewriter.Stop();
    EXPECT_TRUE(SyncClean(A));
    look();
    // The dated backups of the exchange file are versions that were there too.
    std::size_t backups = 0;
    for (const auto& [name, file] : e2e::Snapshot(A.exchange)) {
        if (name == "live.bin.encrypted") continue;
        ++backups;
        auto bytes = platform::ReadWholeFile(A.E(name));
        if (bytes && digests.insert(e2e::Sha256Hex(*bytes)).second) seen.push_back(std::move(*bytes));
    }

    // Every version seen is a state the file held; the last one is the file's final content.
    std::size_t whole = 0;
    std::size_t midRewrite = 0;
    std::uint64_t newest = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::string path = temp / ("seen-" + std::to_string(i));
        testing::WriteFile(path, seen[i]);
        std::string failure;
        const auto plain = DecryptWithCommand(A, path, "pw", temp / "plain", &failure);
        ASSERT_TRUE(plain) << failure;
        const auto runs = Runs(*plain);
        const bool isWhole = runs && runs->size() == 1;
        const bool isMidRewrite = runs && runs->size() == 2 && (*runs)[0].first == (*runs)[1].first + 1;
        ASSERT_TRUE(isWhole || isMidRewrite) << "a torn copy reached the exchange folder: " << Describe(runs);
        whole += isWhole;
        midRewrite += isMidRewrite;
        newest = std::max(newest, (*runs)[0].first);
    }
    EXPECT_EQ(newest, last);
    std::cout << seen.size() << " versions seen in the exchange folder of " << last << " written: " << whole
              << " whole, " << midRewrite << " caught while the writer was between two pieces of a rewrite, none torn; "
              << CountInLog(A, "changed while it was encrypted") << " copies met a rewrite and were made again; "
              << finished << " of " << kSyncs << " runs finished; " << backups
              << " dated backups of copies a timed-out run left unrecorded, " << backupNameTaken
              << " backup names taken\n";
}

}  // namespace
}  // namespace quorvane::faults
