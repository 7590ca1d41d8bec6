#pragma once
// Two computers sharing a cloud folder, for scenarios that drive the built program as a user
// does. A computer is its own data folder (XDG_DATA_HOME) with a working folder and an exchange
// folder; the cloud between the two exchange folders is `unison -batch`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvane::e2e {

using testing::ProcessResult;

struct Computer {
    std::string name;      // "A", "B": shown in failure messages
    std::string data;      // XDG_DATA_HOME of this computer
    std::string working;   // the share's working folder ("Shared Folder")
    std::string exchange;  // the share's exchange folder, inside the cloud folder

    std::map<std::string, std::string> Env() const;
    std::string W(std::string_view relative) const;  // a path in the working folder
    std::string E(std::string_view relative) const;  // a path in the exchange folder
    // The program's own folder in the data folder (pairs.list, the .list files, the log).
    std::string AppData() const;
};

// One file of a tree: its size, a digest of its content and its last-write time in
// microseconds. The program keeps times to 100 ns, but the cloud carries them as floating-point
// seconds: a copy's time may be one microsecond off, so times that close count as equal.
struct FileSnapshot {
    std::uint64_t size = 0;
    std::string digest;
    std::int64_t mtimeMicros = 0;
    bool operator==(const FileSnapshot& other) const {
        return size == other.size && digest == other.digest && mtimeMicros - other.mtimeMicros <= 1 &&
               other.mtimeMicros - mtimeMicros <= 1;
    }
};
using Tree = std::map<std::string, FileSnapshot>;

// Every regular file under `root` by relative path, temporary files (TemporaryFiles tells them)
// left out. The program writes nothing else into a share's folders, no marking file either.
Tree Snapshot(const std::string& root);
std::string Describe(const Tree& tree);
// Equal trees, or a failure that shows both.
::testing::AssertionResult SameTrees(const Tree& expected, const Tree& actual, std::string_view expectedName = "A",
                                     std::string_view actualName = "B");
// Every entry (files and folders, relative paths) under `root`, sorted.
std::vector<std::string> AllEntries(const std::string& root);
// Temporary files of the program (".~qrv-*.tmp") anywhere under `root`.
std::vector<std::string> TemporaryFiles(const std::string& root);
std::string Sha256Hex(std::string_view bytes);
std::string FileDigest(const std::string& path);

// Deterministic bytes for a file: the same `seed` gives the same content.
std::string MakeContent(std::string_view seed, std::size_t size);
// Writes a file of `size` deterministic bytes without holding it in memory.
void WriteBigFile(const std::string& path, std::string_view seed, std::uint64_t size);
// Adds `seconds` to a file's last-write time (an edit that must look older or newer).
void ShiftMtime(const std::string& path, std::int64_t seconds);

std::string Show(const ProcessResult& r);

class TwoComputers : public ::testing::Test {
  protected:
    TwoComputers();
    void TearDown() override;

    // Runs `quorvane args...` on a computer with `input` on standard input.
    ProcessResult Cli(const Computer& c, std::vector<std::string> args, const std::string& input = {},
                      std::chrono::seconds timeout = std::chrono::seconds(400));
    // `share add WORKING EXCHANGE --password-stdin` with the computer's folders; the new id, or -1
    // after a failure has been added to the test.
    int ShareAdd(const Computer& c, const std::string& password, std::vector<std::string> extra = {});
    // `quorvane sync --timeout 300 --quiet`: only the problems are printed.
    ProcessResult Sync(const Computer& c);
    // A sync that must end clean (exit 0, nothing printed).
    ::testing::AssertionResult SyncClean(const Computer& c);
    // The cloud: one unison run between the two exchange folders.
    ::testing::AssertionResult CloudSync();
    // Both computers hold the same working tree (and nothing is left half written).
    ::testing::AssertionResult InAgreement();
    // A with a share made of what its working folder holds now, synchronised, carried by the
    // cloud and joined by B with the same password: both ends clean and equal.
    void ShareAndJoin(const std::string& password = "correct horse");

    testing::TempFolder temp;
    Computer A;
    Computer B;
    int idA = -1;
    int idB = -1;
};

}  // namespace quorvane::e2e
