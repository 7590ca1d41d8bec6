/*
 * Gives the end-to-end tests two simulated computers, A and B, and runs the real program on them.
 * The fixture's constructor lays out a data, working and exchange folder for each under one
 * temporary folder, and each program run then goes through Cli with that computer's environment.
 * ShareAndJoin chains the steps in the order a scenario needs: share on A, sync, carry the
 * exchange folder over with unison, join on B, sync. Results are judged by walking the folders
 * into maps of size, digest and time, which compare and print as a whole. Test content comes from
 * a seeded generator, so it can be reproduced from its seed.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/text.h"
#include "platform/file_system.h"

namespace quorvane::e2e {
namespace fs = std::filesystem;

namespace {

// Advances `state` in place and returns a scrambled copy of it, so successive calls on one state
// give a fixed sequence. Unsigned overflow wraps and is part of the arithmetic.
std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Folds the seed in byte by byte, so the order of the characters counts. An empty seed leaves the
// starting constant, which is still a usable state.
std::uint64_t SeedOf(std::string_view seed) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : seed) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Whole 8-byte words first, then the leading bytes of one more word for the tail: a size of 20
// takes two words and 4 bytes of a third. The unused bytes of that word are dropped, so content
// made in pieces matches content made at once only if every piece but the last is a multiple of 8.
void FillBytes(std::uint64_t& state, char* out, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = SplitMix(state);
        std::memcpy(out + i, &v, 8);
    }
    if (i < size) {
        const std::uint64_t v = SplitMix(state);
        std::memcpy(out + i, &v, size - i);
    }
}

// Anything below a microsecond is cut off, not rounded: 1999 ns counts as 1.
std::int64_t MtimeMicros(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

// The last lines of a computer's log (UTF-16LE on disk).
std::string LogTail(const Computer& c, std::size_t lines) {
    auto bytes = platform::ReadWholeFile(platform::JoinPath(c.AppData(), "quorvane.log"));
    if (!bytes) return "(no log)\n";
    auto text = core::Utf16LEToUtf8(*bytes).value_or("(log is not valid UTF-16LE)");
    std::size_t pos = text.size();
    // Steps back one newline per turn, and one turn more than `lines` because the first finds the
    // newline that ends the log. With "a\nb\nc\n" and `lines` 1 it stops at the newline after b
    // and returns "c\n". A log with fewer lines runs out of newlines and is returned whole.
    for (std::size_t n = 0; n <= lines && pos != std::string::npos && pos > 0; ++n) pos = text.rfind('\n', pos - 1);
    return pos == std::string::npos ? text : text.substr(pos + 1);
}

}  // namespace

std::map<std::string, std::string> Computer::Env() const {
    // English texts whatever the machine's language.
    return {{"XDG_DATA_HOME", data}, {"LC_ALL", "C.UTF-8"}};
}

std::string Computer::W(std::string_view relative) const { return platform::JoinPath(working, relative); }
std::string Computer::E(std::string_view relative) const { return platform::JoinPath(exchange, relative); }
// Built on the same `data` path that Env hands to the program, so the tests look at the files the
// program itself wrote.
std::string Computer::AppData() const { return platform::JoinPath(data, "Quorvane"); }

std::string Sha256Hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Room for two hex digits and the terminating null that snprintf writes.
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Hashes in pieces of 1 MiB, so files from WriteBigFile need not fit in memory. A file that cannot
// be opened gives a text that no hex digest can equal.
std::string FileDigest(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(unreadable)";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, md, &length);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Keys are relative to `root`, which is what lets trees from different computers be compared.
// Folders get no entry, so an empty one does not show here; AllEntries lists those.
Tree Snapshot(const std::string& root) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_regular_file follows links, so a link to a file would pass without the second check.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string path = it->path().string();
        if (platform::IsTemporaryName(it->path().filename().string())) continue;
        struct stat st {};
        // A file may vanish between being listed and being examined, for instance while a headless
        // instance is at work; it is then left out.
        if (::lstat(path.c_str(), &st) != 0) continue;
        FileSnapshot file;
        file.size = static_cast<std::uint64_t>(st.st_size);
        file.digest = FileDigest(path);
        file.mtimeMicros = MtimeMicros(st);
        tree.emplace(fs::relative(it->path(), root).string(), file);
    }
    return tree;
}

std::string Describe(const Tree& tree) {
    std::ostringstream out;
    if (tree.empty()) out << "    (no files)\n";
    for (const auto& [name, file] : tree) {
        // Adding 1'000'000 and dropping the first digit keeps the leading zeros of the fraction: 5
        // microseconds become 1000005 and print as "000005".
        out << "    " << name << "  size " << file.size << "  sha256 " << file.digest.substr(0, 12) << "  mtime "
            << file.mtimeMicros / 1'000'000 << "." << std::to_string(1'000'000 + file.mtimeMicros % 1'000'000).substr(1)
            << "\n";
    }
    return out.str();
}

::testing::AssertionResult SameTrees(const Tree& expected, const Tree& actual, std::string_view expectedName,
                                     std::string_view actualName) {
    // Goes through FileSnapshot's own comparison, so times one microsecond apart still pass. The
    // time check further down uses the same limit, so a file is not blamed for a difference that
    // was tolerated.
    if (expected == actual) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "the trees differ\n";
    for (const auto& [name, file] : expected) {
        auto it = actual.find(name);
        if (it == actual.end()) {
            failure << "  only in " << expectedName << ": " << name << "\n";
        } else if (!(it->second == file)) {
            failure << "  differs: " << name << (it->second.digest != file.digest ? " (content)" : "")
                    << (it->second.mtimeMicros - file.mtimeMicros > 1 || file.mtimeMicros - it->second.mtimeMicros > 1
                            ? " (last-write time)"
                            : "")
                    << "\n";
        }
    }
    // The first loop walks only the expected names, so extra files in `actual` have to be looked
    // for separately.
    for (const auto& [name, file] : actual) {
        if (!expected.contains(name)) failure << "  only in " << actualName << ": " << name << "\n";
    }
    failure << "  " << expectedName << ":\n" << Describe(expected) << "  " << actualName << ":\n" << Describe(actual);
    return failure;
}

std::vector<std::string> AllEntries(const std::string& root) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        entries.push_back(fs::relative(it->path(), root).string());
    }
    // Directory iteration has no defined order; without sorting, two equal folders could give
    // unequal lists.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::string> TemporaryFiles(const std::string& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (platform::IsTemporaryName(it->path().filename().string())) found.push_back(it->path().string());
    }
    return found;
}

std::string MakeContent(std::string_view seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = SeedOf(seed);
    FillBytes(state, bytes.data(), size);
    return bytes;
}

// Yields the same bytes as MakeContent for the same seed and size, because the chunk size is a
// multiple of 8 and one state runs through all the chunks. Missing parent folders are created
// first.
void WriteBigFile(const std::string& path, std::string_view seed, std::uint64_t size) {
    (void)platform::CreateFolders(platform::ParentPath(path));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t state = SeedOf(seed);
    std::vector<char> chunk(1 << 20);
    for (std::uint64_t done = 0; done < size;) {
        // The minimum is taken in 64 bits before narrowing. A size of 2.5 MiB is written as 1, 1
        // and 0.5 MiB.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        FillBytes(state, chunk.data(), n);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    // A stream stays failed after a failed open or write, so one check after the loop covers both.
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void ShiftMtime(const std::string& path, std::int64_t seconds) {
    const std::uint64_t time = testing::GetMtime(path);
    // File times here count 100 ns units, 10'000'000 to the second. Negative seconds work too: the
    // cast wraps, and the unsigned addition wraps back to an earlier time.
    testing::SetMtime(path, time + static_cast<std::uint64_t>(seconds * 10'000'000));
}

std::string Show(const ProcessResult& r) {
    std::ostringstream out;
    out << "exit " << r.exitCode;
    if (r.signal != 0) out << " (signal " << r.signal << ")";
    if (r.timedOut) out << " (timed out)";
    out << "\n  stdout: " << (r.out.empty() ? "(empty)\n" : "\n" + r.out);
    out << "  stderr: " << (r.err.empty() ? "(empty)\n" : "\n" + r.err);
    return out.str();
}

TwoComputers::TwoComputers() {
    // The pairs hold pointers, so the assignments reach the members A and B although the loop
    // variables are copies.
    for (auto [computer, name] : {std::pair{&A, "A"}, std::pair{&B, "B"}}) {
        computer->name = name;
        computer->data = temp / (std::string(name) + "/data");
        computer->working = temp / (std::string(name) + "/Plans");
        computer->exchange = temp / (std::string(name) + "/Cloud/Plans.exchange");
        (void)platform::CreateFolders(computer->working);
        (void)platform::CreateFolders(computer->exchange);
        // A log of every computer, shown when a scenario fails.
        testing::WriteFile(platform::JoinPath(computer->AppData(), "qrv-settings.ini"),
                           "[LOG]\nLEVEL=INFO\nWRITE_TO_FILE=TRUE\nFILENAME=" +
                               platform::JoinPath(computer->AppData(), "quorvane.log") + "\n");
        ::chmod(computer->AppData().c_str(), 0700);
    }
}

// Runs before the fixture's members are destroyed, while the logs are still within reach.
void TwoComputers::TearDown() {
    if (!HasFailure()) return;
    for (const Computer* c : {&A, &B}) std::cerr << "--- log of computer " << c->name << " (end)\n" << LogTail(*c, 40);
}

ProcessResult TwoComputers::Cli(const Computer& c, std::vector<std::string> args, const std::string& input,
                                std::chrono::seconds timeout) {
    args.insert(args.begin(), testing::QuorvaneBinary());
    return testing::RunProcess(args, c.Env(), input, timeout);
}

int TwoComputers::ShareAdd(const Computer& c, const std::string& password, std::vector<std::string> extra) {
    std::vector<std::string> args{"share", "add", c.working, c.exchange, "--password-stdin"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The newline ends the password line that the program reads from standard input.
    const ProcessResult r = Cli(c, args, password + "\n");
    if (r.exitCode != 0) {
        ADD_FAILURE() << "share add on " << c.name << ": " << Show(r);
        return -1;
    }
    try {
        // stoi stops at the newline after the number, so "0\n" gives 0. It throws when the output
        // does not start with a number, which becomes a test failure and -1.
        return std::stoi(r.out);
    } catch (...) {
        ADD_FAILURE() << "share add on " << c.name << " printed no id: " << Show(r);
        return -1;
    }
}

// The program's own limit of 300 seconds lies below Cli's default of 400, so a slow sync can end
// and report by itself before the process is timed out.
ProcessResult TwoComputers::Sync(const Computer& c) { return Cli(c, {"sync", "--timeout", "300", "--quiet"}); }

::testing::AssertionResult TwoComputers::SyncClean(const Computer& c) {
    const ProcessResult r = Sync(c);
    if (r.exitCode == 0 && r.out.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sync on " << c.name << ": " << Show(r);
}

::testing::AssertionResult TwoComputers::CloudSync() {
    auto env = A.Env();
    // Unison's record of the last run is kept inside the test's folder: separate from the user's
    // own, yet still there for the next CloudSync of the same test, which needs it to tell a
    // deletion from a new file.
    env["UNISON"] = temp / "unison-state";
    env["HOME"] = temp.Path();
    // Last-write times must travel because Snapshot compares them; permissions are ignored.
    // Without the confirmbigdel setting, batch mode would refuse to carry over the emptying of a
    // whole folder.
    const ProcessResult r = testing::RunProcess({"/usr/bin/unison", A.exchange, B.exchange, "-batch", "-times",
                                                 "-perms", "0", "-confirmbigdel=false", "-ui", "text"},
                                                env, {}, std::chrono::seconds(300));
    // 0: all done; 1: some files skipped (conflicts); 2 and 3: failures.
    if (r.exitCode == 0 || r.exitCode == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unison failed: " << Show(r);
}

::testing::AssertionResult TwoComputers::InAgreement() {
    auto same = SameTrees(Snapshot(A.working), Snapshot(B.working));
    if (!same) return same;
    // Snapshot passes over temporary files, so equal trees alone would not reveal a leftover. The
    // exchange folders are searched for leftovers but not compared with each other.
    for (const Computer* c : {&A, &B}) {
        for (const auto& root : {c->working, c->exchange}) {
            auto left = TemporaryFiles(root);
            if (!left.empty())
                return ::testing::AssertionFailure() << "temporary file left on " << c->name << ": " << left.front();
        }
    }
    return ::testing::AssertionSuccess();
}

// The assertions return from this function only; a caller that must stop as well wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void TwoComputers::ShareAndJoin(const std::string& password) {
    idA = ShareAdd(A, password);
    ASSERT_EQ(idA, 0);
    ASSERT_TRUE(SyncClean(A));
    ASSERT_TRUE(CloudSync());
    // B joins only after the cloud run, when its exchange folder already holds what A wrote. Its
    // id is 0 as well, since each computer numbers shares in its own data folder.
    idB = ShareAdd(B, password);
    ASSERT_EQ(idB, 0);
    ASSERT_TRUE(SyncClean(B));
    ASSERT_TRUE(InAgreement());
}

}  // namespace quorvane::e2e
