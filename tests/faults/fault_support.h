#pragma once
// Helpers of the fault scenarios: small file systems that can be filled up, a seeded random
// source whose seed is shown with every failure, and checks of what the program left behind.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "shares/pairs_list.h"

namespace quorvane::faults {

using e2e::Computer;

// A tmpfs of `bytes` mounted on an existing folder for the life of the object (root only).
// The mount is made in a mount namespace of this test process where that is possible, so it is
// invisible to the rest of the machine and cannot outlive the process even after a crash; the
// program under test, started from here, inherits the namespace.
class SmallDisk {
  public:
    SmallDisk() = default;
    ~SmallDisk() { Unmount(); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // False with `error` set when the mount is refused (not root, no mount rights).
    bool Mount(const std::string& folder, std::uint64_t bytes, std::string* error);
    void Unmount();
    const std::string& Folder() const { return m_folder; }

    // Free bytes of the file system.
    std::uint64_t FreeBytes() const;
    // Writes the file `path` (on this file system) until the disk is full, then gives `leave`
    // bytes back; the size of the file.
    std::uint64_t FillWith(const std::string& path, std::uint64_t leave = 0) const;

  private:
    std::string m_folder;
};

// Random choices of a scenario: the seed comes from QRV_FAULT_SEED when set (to replay a
// failure), from the clock otherwise, and is printed with every failure of the test.
class SeededRandom {
  public:
    SeededRandom();
    std::uint64_t Seed() const { return m_seed; }
    // Uniform in [low, high].
    std::uint64_t Between(std::uint64_t low, std::uint64_t high);
    bool OneIn(std::uint64_t n) { return Between(1, n) == 1; }

  private:
    std::uint64_t m_seed;
    std::mt19937_64 m_engine;
};

// The files a scenario wrote: relative path -> SHA-256 of the content.
using Digests = std::map<std::string, std::string>;

// Writes `content` to `root`/`relative` and records its digest.
void WriteRecorded(Digests& written, const std::string& root, const std::string& relative, const std::string& content);

// Every regular file of `root` (temporary files left out) must have exactly the
// recorded content, and no other file may be there.
::testing::AssertionResult HoldsExactly(const Digests& expected, const std::string& root, const std::string& name);

// Temporary files of the program anywhere under the given folders.
std::vector<std::string> TemporaryFilesUnder(const std::vector<std::string>& roots);

// The records of a saved file list: working name -> state (0 is in agreement); none when the
// file cannot be read or parsed.
std::optional<std::map<std::string, int>> ListedRecords(const std::string& listFile);
// Whether pairs.list can be read, and how many shares it holds.
std::optional<std::size_t> SharesInPairsList(const std::string& pairsList);
// The records of pairs.list; none when it cannot be read or parsed.
std::optional<std::vector<CPairsList::PairRecord>> PairsListRecords(const std::string& pairsList);

// How often `text` stands in the computer's log.
std::size_t CountInLog(const Computer& c, const std::string& text);

// `quorvane decrypt-file ENCRYPTED PLAIN --password-stdin`: the plain content, or none when the
// command failed (its output in `failure`).
std::optional<std::string> DecryptWithCommand(const Computer& c, const std::string& encrypted,
                                              const std::string& password, const std::string& scratchFile,
                                              std::string* failure = nullptr);

}  // namespace quorvane::faults
