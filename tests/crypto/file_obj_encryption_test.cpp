// The engine around the format: where the output goes, what a failure, an interruption or a
// changing source leaves behind, times, links, and the buffer operations.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>

#include "crypto_test_util.h"
#include "platform/fault_injection.h"

namespace quorvane {
namespace {

using namespace testing;

constexpr const char* kPassword = "secret";
constexpr std::uint64_t kTime = 130100000000001234ULL;  // not a whole second: precision counts
constexpr std::size_t kMultiPiece = 3 * 1048576 + 100;  // several pieces of the pipeline

// Calls `onPoll` with the number of each poll (1-based); stops when it returns true.
class ScriptedInterrupter : public IInterrupted {
  public:
    explicit ScriptedInterrupter(std::function<bool(int)> onPoll) : m_onPoll(std::move(onPoll)) {}
    // The counter rises before the callback runs, so the first poll has number 1. It is mutable
    // because the interface makes this method const.
    bool IsInterrupted() const override { return m_onPoll(++m_polls); }
    int Polls() const { return m_polls; }

  private:
    std::function<bool(int)> m_onPoll;
    mutable int m_polls = 0;
};

// Once the number is reached, the answer stays true for all later polls, so 1 means stopped from
// the start. The number is captured by value, since the parameter is gone when the polls come.
ScriptedInterrupter StopFromPoll(int first) {
    return ScriptedInterrupter([first](int n) { return n >= first; });
}

enum class Direction { Encrypt, Decrypt };

std::string Name(Direction d) { return d == Direction::Encrypt ? "Encrypt" : "Decrypt"; }

// One folder with a source for either direction and a destination in a sub-folder.
class EngineTest : public ::testing::TestWithParam<Direction> {
  protected:
    // The size doubles as the seed. For decryption the source is built by the test helper and not
    // by EncryptFile, so a mistake of the writer cannot hide one of the reader. The time comes
    // last, because writing the source would change it.
    void MakeSource(std::size_t size) {
        plain = RandomBytes(size, static_cast<unsigned>(size));
        if (GetParam() == Direction::Encrypt) {
            WriteFile(source, plain);
        } else {
            WriteFile(source, BuildEncryptedFile(folder, plain, kPassword, crypto::kAlgorithmAes256));
        }
        SetMtime(source, kTime);
    }
    // What the destination holds after a successful run.
    std::string ExpectedOutput() const {
        // The last argument is the algorithm number that the writer puts in its header. The result
        // must also match for an empty plain text, which one of the tests below runs.
        return GetParam() == Direction::Encrypt ? BuildEncryptedFile(folder, plain, kPassword, 2) : plain;
    }
    // EncryptFile takes the password before the destination and DecryptFile after it. All are
    // strings, so the compiler does not notice a mix-up; the tests of this fixture go through this
    // method, which states the order once.
    int Run(const IInterrupted* interrupter = nullptr, const std::optional<ExpectedDestination>& expected = {},
            const std::string& password = kPassword) {
        return GetParam() == Direction::Encrypt
                   ? CFileObjEncryption::EncryptFile(source, password, destination, interrupter, expected)
                   : CFileObjEncryption::DecryptFile(source, destination, password, interrupter, expected);
    }
    // Expects that MakeOldDestination ran before. The time is compared as well as the content, so
    // a destination rewritten with the same bytes is noticed, too.
    void ExpectDestinationUntouched() {
        EXPECT_EQ(ReadFile(destination), "previous content");
        EXPECT_EQ(GetMtime(destination), 120000000000000000ULL);
        EXPECT_FALSE(HasTemporaryFile(outFolder));
    }
    void MakeOldDestination() {
        WriteFile(destination, "previous content");
        SetMtime(destination, 120000000000000000ULL);
    }

    TempFolder folder;
    std::string source = folder / "source";
    std::string outFolder = folder / "out/sub";
    std::string destination = folder / "out/sub/destination";
    std::string plain;
};

TEST_P(EngineTest, WritesTheDestinationWithTheSourceTimeAndCreatesFolders) {
    // Empty, small and several pieces long. The first round also has to create the folders; the
    // later ones replace the destination of the round before.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, kMultiPiece}) {
        SCOPED_TRACE(size);
        MakeSource(size);
        ASSERT_EQ(Run(), kEncryptionSuccess);
        EXPECT_TRUE(ReadFile(destination) == ExpectedOutput());
        EXPECT_EQ(GetMtime(destination), kTime);
        EXPECT_FALSE(HasTemporaryFile(outFolder));
    }
}

TEST_P(EngineTest, LogsTheCallAndItsSuccess) {
    LogCapture log(folder);
    MakeSource(10);
    ASSERT_EQ(Run(), kEncryptionSuccess);
    const std::string verb = GetParam() == Direction::Encrypt ? "encryption" : "decryption";
    EXPECT_TRUE(log.Contains("CFileObjEncryption::" + Name(GetParam()) + "File: " + source + " -> " + destination))
        << log.Text();
    EXPECT_TRUE(log.Contains("SUCCESS on file " + verb + ": " + source + " -> " + destination)) << log.Text();
}

// A file without write permission can be replaced because a rename needs permission on the folder
// and not on the old file. Its mode has to be carried over to the new one.
TEST_P(EngineTest, ReplacesReadOnlyDestinationAndKeepsItsPermissions) {
    MakeSource(100);
    WriteFile(destination, "previous content");
    ASSERT_EQ(::chmod(destination.c_str(), 0440), 0);
    ASSERT_EQ(Run(), kEncryptionSuccess);
    EXPECT_TRUE(ReadFile(destination) == ExpectedOutput());
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0440u);
}

TEST_P(EngineTest, ReplacesASymbolicLinkItselfNeverItsTarget) {
    MakeSource(100);
    WriteFile(folder / "target", "target content");
    platform::CreateFolders(outFolder);
    ASSERT_EQ(::symlink((folder / "target").c_str(), destination.c_str()), 0);
    ASSERT_EQ(Run(), kEncryptionSuccess);
    EXPECT_EQ(ReadFile(folder / "target"), "target content");
    // Reading the destination would follow a link, so its content alone could not tell a link from
    // a file. StatPath looks at the entry itself.
    const auto st = platform::StatPath(destination);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->isRegular);
    EXPECT_TRUE(ReadFile(destination) == ExpectedOutput());
}

// Another local user must never be able to open the new content: the temporary file is 0600 at
// every moment the engine looks up from its work, and gets its final mode only when complete.
TEST_P(EngineTest, TheTemporaryFileIsPrivateUntilItIsComplete) {
    struct Case {
        const char* what;
        int destinationMode;  // -1: no destination yet
        unsigned finalMode;
    };
    // A new file gets the mode any program's new file would: with a umask of 022 this is 0644.
    const unsigned fromUmask = 0666 & ~platform::ProcessUmask();
    for (const Case& c : {Case{"new file", -1, fromUmask}, Case{"replaced shared file", 0644, 0644u},
                          Case{"replaced group file", 0640, 0640u}}) {
        SCOPED_TRACE(c.what);
        MakeSource(kMultiPiece);
        ::unlink(destination.c_str());
        if (c.destinationMode >= 0) {
            WriteFile(destination, "previous content");
            ASSERT_EQ(::chmod(destination.c_str(), static_cast<mode_t>(c.destinationMode)), 0);
        }
        std::vector<unsigned> seen;
        // Uses the polls as moments to look into the folder and never asks for a stop. A poll can
        // come before the folder exists, and directory_iterator would throw there.
        ScriptedInterrupter watcher([&](int) {
            if (!FileExists(outFolder)) return false;
            for (const auto& entry : std::filesystem::directory_iterator(outFolder)) {
                if (!platform::IsTemporaryName(entry.path().filename().string())) continue;
                struct stat st {};
                if (::lstat(entry.path().c_str(), &st) == 0) seen.push_back(st.st_mode & 07777);
            }
            return false;
        });
        ASSERT_EQ(Run(&watcher), kEncryptionSuccess);
        // Without this check the loop below would pass even if no temporary file was ever seen.
        ASSERT_FALSE(seen.empty());
        for (unsigned mode : seen) EXPECT_EQ(mode, 0600u) << std::oct << mode;
        struct stat st {};
        ASSERT_EQ(::stat(destination.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.finalMode) << std::oct << (st.st_mode & 07777);
    }
}

// A stop at the first poll has its own result, kEncryptionInterrupted. From the second poll on it
// counts as kEncryptionFailed, as the next test shows.
TEST_P(EngineTest, InterruptedAtOnceCreatesNothing) {
    MakeSource(100);
    auto stop = StopFromPoll(1);
    EXPECT_EQ(Run(&stop), kEncryptionInterrupted);
    EXPECT_FALSE(FileExists(folder / "out"));  // not even the folders
}

TEST_P(EngineTest, InterruptedAfterWorkBeganLeavesTheOldDestination) {
    MakeSource(kMultiPiece);
    MakeOldDestination();
    // Every later poll: after opening, after creating, and between the pieces of the body.
    for (int first = 2;; ++first) {
        SCOPED_TRACE(first);
        auto stop = StopFromPoll(first);
        const int result = Run(&stop);
        if (result == kEncryptionSuccess) {
            EXPECT_GT(first, 4);  // the body was polled more than once
            break;
        }
        EXPECT_EQ(result, kEncryptionFailed);
        ExpectDestinationUntouched();
    }
}

// Any password encrypts: only decryption can meet a wrong one.
class DecryptEngineTest : public EngineTest {};

// A wrong password counts as an answer and not as a failure: it has its own result and log line,
// and the closing "File is not decrypted" line is absent.
TEST_P(DecryptEngineTest, WrongPasswordLeavesTheOldDestination) {
    LogCapture log(folder);
    MakeSource(100);
    MakeOldDestination();
    EXPECT_EQ(Run(nullptr, {}, "not the password"), kEncryptionWrongPassword);
    ExpectDestinationUntouched();
    EXPECT_TRUE(log.Contains("CFileObjEncryption::DecryptFile Wrong password for file " + source));
    EXPECT_FALSE(log.Contains("File is not decrypted"));
}

// A write that fails (a full disk) at any point leaves the old destination as it was.
TEST_P(EngineTest, FailedWriteLeavesTheOldDestination) {
    for (std::size_t size : {std::size_t{100}, kMultiPiece}) {
        MakeSource(size);
        // Zero lets the very first write fail. When the limit is higher than the number of writes
        // a run needs, the run succeeds and the loop goes on to the next size.
        for (int writes = 0; writes < 6; ++writes) {
            SCOPED_TRACE(::testing::Message() << "size " << size << ", failing after " << writes << " writes");
            MakeOldDestination();
            platform::faults::FailWritesAfter(writes);
            const int result = Run();
            // Switched off right after the run, so that the limit cannot reach a later one.
            platform::faults::Reset();
            if (result == kEncryptionSuccess) break;
            EXPECT_EQ(result, kEncryptionFailed);
            ExpectDestinationUntouched();
        }
    }
}

// The source changes while it is read: no success, nothing replaced, a result that says so.
struct SourceChange {
    const char* name;
    std::function<void(const std::string&)> change;
};

class SourceChangeTest : public EngineTest {};

TEST_P(SourceChangeTest, ChangedSourceGivesNoDestination) {
    // Grows and Shrinks change the size by one byte, Touched changes nothing but the time, by one
    // unit. So even a source with the same content is refused once its time has moved. The ASSERT
    // macros return from the enclosing function, which the lambdas permit because they return
    // void.
    const std::vector<SourceChange> changes = {
        {"Grows",
         [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(ReadFile(p).size() + 1)), 0); }},
        {"Shrinks",
         [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(ReadFile(p).size() - 1)), 0); }},
        {"Touched", [](const std::string& p) { SetMtime(p, kTime + 1); }},
    };
    for (std::size_t size : {std::size_t{100}, kMultiPiece}) {
        for (const auto& c : changes) {
            SCOPED_TRACE(::testing::Message() << c.name << " " << size);
            MakeSource(size);
            MakeOldDestination();
            // The second poll comes after the source was opened and measured.
            ScriptedInterrupter changer([&](int n) {
                if (n == 2) c.change(source);
                return false;
            });
            EXPECT_EQ(Run(&changer), kEncryptionSourceChanged);
            ExpectDestinationUntouched();
        }
    }
}

// What the caller last knew of the destination is compared before the replacement. A destination
// that appeared, changed by a single time unit or went away must end in
// kEncryptionDestinationChanged with nothing written: a removed one is not made again.
TEST_P(EngineTest, ExpectedDestinationIsCheckedBeforeReplacing) {
    struct Case {
        const char* name;
        bool oldExists;
        // The first value says that no destination should be there, the second is the time
        // expected of one that is.
        ExpectedDestination expected;
        int result;
    };
    const std::vector<Case> cases = {
        {"AbsentAsExpected", false, {true, 0}, kEncryptionSuccess},
        {"AppearedMeanwhile", true, {true, 0}, kEncryptionDestinationChanged},
        {"UnchangedAsExpected", true, {false, 120000000000000000ULL}, kEncryptionSuccess},
        {"ChangedMeanwhile", true, {false, 120000000000000001ULL}, kEncryptionDestinationChanged},
        {"RemovedMeanwhile", false, {false, 120000000000000000ULL}, kEncryptionDestinationChanged},
    };
    MakeSource(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(destination.c_str());
        if (c.oldExists) MakeOldDestination();
        EXPECT_EQ(Run(nullptr, c.expected), c.result);
        EXPECT_FALSE(HasTemporaryFile(outFolder));
        if (c.result == kEncryptionSuccess) {
            EXPECT_TRUE(ReadFile(destination) == ExpectedOutput());
        } else if (c.oldExists) {
            ExpectDestinationUntouched();
        } else {
            EXPECT_FALSE(FileExists(destination));
        }
    }
}

TEST_P(EngineTest, MissingSourceFails) {
    LogCapture log(folder);
    EXPECT_EQ(Run(), kEncryptionFailed);
    const std::string prefix = GetParam() == Direction::Encrypt ? "EncryptFile" : "DecryptFile";
    // 2 is ENOENT, no such file or directory. The blank after it keeps a number such as 20 from
    // matching.
    EXPECT_TRUE(log.Contains(prefix + " - Cannot open file " + source + ", error: 2 ")) << log.Text();
    const std::string final = GetParam() == Direction::Encrypt ? "File is not encrypted: " : "File is not decrypted: ";
    EXPECT_TRUE(log.Contains(final + source + " -> " + destination));
    // Not even a folder: the source has to be opened before anything is created for the
    // destination.
    EXPECT_FALSE(FileExists(folder / "out"));
}

// On Linux a folder can be opened for reading like a file, so a successful open is not enough to
// accept the source.
TEST_P(EngineTest, FolderAsSourceFails) {
    platform::CreateFolders(source);
    EXPECT_EQ(Run(), kEncryptionFailed);
    EXPECT_FALSE(FileExists(destination));
}

TEST_P(EngineTest, FolderAtTheDestinationIsNotReplaced) {
    MakeSource(100);
    platform::CreateFolders(destination);
    WriteFile(destination + "/inside", "kept");
    // Renaming a file onto a folder fails, and if the engine gets that far, its temporary file has
    // to go as well.
    EXPECT_EQ(Run(), kEncryptionFailed);
    EXPECT_EQ(ReadFile(destination + "/inside"), "kept");
    EXPECT_FALSE(HasTemporaryFile(outFolder));
}

INSTANTIATE_TEST_SUITE_P(Directions, EngineTest, ::testing::Values(Direction::Encrypt, Direction::Decrypt),
                         [](const auto& param) { return Name(param.param); });
INSTANTIATE_TEST_SUITE_P(Directions, DecryptEngineTest, ::testing::Values(Direction::Decrypt),
                         [](const auto& param) { return Name(param.param); });
INSTANTIATE_TEST_SUITE_P(Directions, SourceChangeTest, ::testing::Values(Direction::Encrypt, Direction::Decrypt),
                         [](const auto& param) { return Name(param.param); });

// Buffers: the single-field encryption of the pairs list.
// Several new files encrypted together (one flush for all): each ends as EncryptFile would have
// ended it alone, whatever happens to the others.
class EncryptFilesTest : public ::testing::Test {
  public:
    // Files "a" to "d" of different sizes in the working folder, none in the exchange folder yet.
    EncryptFilesTest() {
        // Sizes of 100, 5100, 10100 and 15100 bytes and times one unit apart make the files
        // distinct, so contents or times swapped between them would be noticed.
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            plains.push_back(RandomBytes(100 + 5000 * i, static_cast<unsigned>(i)));
            WriteFile(working + "/" + kNames[i], plains.back());
            SetMtime(working + "/" + kNames[i], kTime + i);
        }
    }
    // The encryptions of all four, into the exchange root (made if missing, as a share's root is there).
    std::vector<FileEncryption> Files() const {
        // Just the root is made here. The folder "sub" in the destinations is left for the engine
        // to create.
        EXPECT_TRUE(platform::CreateFolders(exchange));
        std::vector<FileEncryption> files;
        for (const char* name : kNames)
            files.push_back({platform::RootedPath(working, name),
                             platform::RootedPath(exchange, std::string("sub/") + name + ".encrypted"),
                             ExpectedDestination{true, 0}, {}, {}});
        return files;
    }
    std::string Encrypted(std::size_t i) const { return exchange + "/sub/" + kNames[i] + ".encrypted"; }
    // The encrypted file `i` decrypts to its plain file and carries its time.
    void ExpectPlaced(const std::vector<FileEncryption>& files, std::size_t i) {
        SCOPED_TRACE(kNames[i]);
        EXPECT_EQ(files[i].result, kEncryptionSuccess);
        EXPECT_EQ(files[i].copiedTime, kTime + i);
        EXPECT_EQ(GetMtime(Encrypted(i)), kTime + i);
        const std::string back = folder / "back";
        ASSERT_EQ(CFileObjEncryption::DecryptFile(Encrypted(i), back, kPassword, nullptr), kEncryptionSuccess);
        EXPECT_TRUE(ReadFile(back) == plains[i]);
    }

    static constexpr std::array<const char*, 4> kNames{"a", "b", "c", "d"};
    TempFolder folder;
    std::string working = folder / "working";
    std::string exchange = folder / "exchange";
    std::vector<std::string> plains;
};

// Each file is noted just before its rename and its end told right after it, before the next file
// is placed: a caller records each copy as promptly as a single file's.
TEST_F(EncryptFilesTest, PlacesEveryFileAndTellsEachEndBeforeTheNextPlacement) {
    // The callbacks set below hold references into this vector, so it must not grow or be copied
    // afterwards.
    auto files = Files();
    std::vector<std::string> events;
    for (auto& file : files)
        file.beforePlace = [&events, &file](std::uint64_t, std::uint64_t, std::uint64_t time) {
            events.push_back("note " + file.source.relative);
            EXPECT_EQ(time, file.copiedTime);
            // Looking for the destination from inside the callbacks is what proves the order:
            // absent at the note, present at the end.
            EXPECT_FALSE(platform::StatPath(file.destination.Full()));  // told before the rename
        };
    CFileObjEncryption::EncryptFiles(files, kPassword, nullptr, [&events](FileEncryption& file) {
        events.push_back("end " + file.source.relative);
        EXPECT_EQ(file.result, kEncryptionSuccess);
        EXPECT_TRUE(platform::StatPath(file.destination.Full()));  // told after the rename
    });
    for (std::size_t i = 0; i < files.size(); ++i) ExpectPlaced(files, i);
    // One list for both callbacks, so that the sequence across files is checked: all notes first
    // and then all ends would not pass.
    EXPECT_EQ(events, (std::vector<std::string>{"note a", "end a", "note b", "end b", "note c", "end c", "note d",
                                                "end d"}));
    EXPECT_FALSE(HasTemporaryFile(exchange + "/sub"));
}

// One file's trouble is that file's alone.
TEST_F(EncryptFilesTest, AFileThatCannotBeDoneLeavesTheOthersDone) {
    struct Case {
        const char* what;
        // Runs after Files(), so it can change what the encryptions were set up against. The
        // members it uses are public in the fixture because a test class may not reach protected
        // members through a reference to its base.
        std::function<void(EncryptFilesTest&, std::vector<FileEncryption>&)> arrange;
        int result;  // of file "b"
    };
    const std::vector<Case> cases{
        {"source gone", [](EncryptFilesTest& t, auto&) { ::unlink((t.working + "/b").c_str()); }, kEncryptionFailed},
        {"destination there meanwhile",
         [](EncryptFilesTest& t, auto&) {
             platform::CreateFolders(t.exchange + "/sub");
             WriteFile(t.Encrypted(1), "someone else's");
         },
         kEncryptionDestinationChanged},
        {"no longer wanted", [](EncryptFilesTest&, auto& files) { files[1].stillWanted = [] { return false; }; },
         kEncryptionInterrupted},
        {"folder at the destination",
         [](EncryptFilesTest& t, auto&) { platform::CreateFolders(t.Encrypted(1)); }, kEncryptionDestinationChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(exchange);
        // The first case deletes "b", so it is written again for each round. Its time is then no
        // longer kTime + 1, which does not matter because ExpectPlaced is not called for index 1.
        WriteFile(working + "/b", plains[1]);
        auto files = Files();
        c.arrange(*this, files);
        // Remembers a destination put there by the case. It stays empty if there is none or a
        // folder, and the comparison below is then skipped.
        const std::string before = platform::StatPath(Encrypted(1)) && !platform::IsDirectory(Encrypted(1))
                                       ? ReadFile(Encrypted(1))
                                       : std::string();
        CFileObjEncryption::EncryptFiles(files, kPassword, nullptr);
        EXPECT_EQ(files[1].result, c.result);
        if (!before.empty()) {
            EXPECT_EQ(ReadFile(Encrypted(1)), before);
        }
        if (c.result == kEncryptionInterrupted) {
            EXPECT_FALSE(platform::StatPath(Encrypted(1)));
        }
        // The files on both sides of "b" are checked, so neither giving up at the trouble nor
        // undoing earlier work would pass.
        for (std::size_t i : {0, 2, 3}) ExpectPlaced(files, i);
        EXPECT_FALSE(HasTemporaryFile(exchange + "/sub"));
    }
}

// A stop at any point: the files placed before it are whole, none is placed after it, and no
// temporary file is left.
TEST_F(EncryptFilesTest, AStopLeavesWholeFilesOrNothing) {
    // 40 is just an upper bound. The loop ends earlier, in the first round where all four files
    // are done before the stop; up to then the stop moves through the work poll by poll.
    for (int stopAt = 1; stopAt < 40; ++stopAt) {
        SCOPED_TRACE(stopAt);
        std::filesystem::remove_all(exchange);
        auto files = Files();
        auto interrupter = StopFromPoll(stopAt);
        CFileObjEncryption::EncryptFiles(files, kPassword, &interrupter);
        // Files are placed in order, so after the first one without success no later one may
        // succeed.
        bool stopped = false;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i].result == kEncryptionSuccess) {
                EXPECT_FALSE(stopped) << "placed after a stop";
                ExpectPlaced(files, i);
            } else {
                stopped = true;
                EXPECT_TRUE(files[i].result == kEncryptionInterrupted || files[i].result == kEncryptionFailed);
                EXPECT_FALSE(platform::StatPath(Encrypted(i)));
            }
        }
        EXPECT_FALSE(HasTemporaryFile(exchange + "/sub"));
        if (!stopped) break;  // the stop came after the last poll
    }
}

TEST(BufferTest, RoundTripRestoresTheBuffer) {
    for (int algorithm : {1, 2}) {
        SCOPED_TRACE(algorithm);
        // 96 is three times 32. The buffer operations work in place and add neither padding nor
        // header, so the size has to fit beforehand.
        const std::string original = RandomBytes(96, 4);
        std::string buffer = original;
        auto* data = reinterpret_cast<unsigned char*>(buffer.data());
        ASSERT_EQ(CFileObjEncryption::EncryptBuf(algorithm, data, buffer.size(), "key", nullptr), 0);
        // Without this, two operations that did nothing would pass as a round trip.
        EXPECT_NE(buffer, original);
        ASSERT_EQ(CFileObjEncryption::DecryptBuf(algorithm, data, buffer.size(), "key", nullptr), 0);
        EXPECT_EQ(buffer, original);
    }
}

TEST(BufferTest, EncryptsAsOneCbcStreamWithTheFormatsKey) {
    TempFolder folder;
    const std::string original = RandomBytes(64, 8);
    for (auto [algorithm, cipher, keyLength] :
         {std::tuple{1, "aes-128-cbc", std::size_t{16}}, std::tuple{2, "aes-256-cbc", std::size_t{32}}}) {
        // The key text is exactly 32 bytes long: AES-256 uses all of it and AES-128 its first 16,
        // as in the file format. The buffer is renewed for each algorithm because encryption
        // overwrites it.
        std::string buffer = original;
        ASSERT_EQ(CFileObjEncryption::EncryptBuf(algorithm, reinterpret_cast<unsigned char*>(buffer.data()),
                                                 buffer.size(), "a key of more than sixteen bytes", nullptr),
                  0);
        EXPECT_TRUE(buffer == OpensslEncrypt(folder, original, "a key of more than sixteen bytes", cipher, keyLength));
    }
}

TEST(BufferTest, RefusesWithoutChangingTheBuffer) {
    TempFolder folder;
    LogCapture log(folder);
    struct Case {
        const char* name;
        int algorithm;
        std::size_t size;
        const char* key;
        bool interrupted;
        int result;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"31Bytes", 2, 31, "key", false, 3, "bufSize (31) is not multiple of 32"},
        {"NoKey", 2, 32, nullptr, false, 3, "key is not defined or wrong encryption algorithm"},
        {"Algorithm0", 0, 32, "key", false, 3, "key is not defined or wrong encryption algorithm"},
        {"Algorithm3", 3, 32, "key", false, 3, "key is not defined or wrong encryption algorithm"},
        {"Interrupted", 2, 32, "key", true, 1, ""},
    };
    auto stop = StopFromPoll(1);
    for (const auto& c : cases) {
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (encrypt ? " encrypt" : " decrypt"));
            const std::string original = RandomBytes(32, 1);
            std::string buffer = original;
            auto* data = reinterpret_cast<unsigned char*>(buffer.data());
            const IInterrupted* interrupter = c.interrupted ? &stop : nullptr;
            const int result = encrypt ? CFileObjEncryption::EncryptBuf(c.algorithm, data, c.size, c.key, interrupter)
                                       : CFileObjEncryption::DecryptBuf(c.algorithm, data, c.size, c.key, interrupter);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(buffer, original);
            // The interrupted case expects no log line; its empty text makes the second half of
            // the condition true.
            EXPECT_TRUE(log.Contains(std::string(encrypt ? "EncryptBuf - " : "DecryptBuf - ") + c.logLine) ||
                        !*c.logLine);
        }
    }
}

// Zero counts as a multiple of 32, so it is a success with nothing to do. The array holds one byte
// so that the pointer is valid, and the 7 in it shows that nothing was written.
TEST(BufferTest, EmptyBufferSucceeds) {
    unsigned char none[1] = {7};
    EXPECT_EQ(CFileObjEncryption::EncryptBuf(2, none, 0, "key", nullptr), 0);
    EXPECT_EQ(CFileObjEncryption::DecryptBuf(2, none, 0, "key", nullptr), 0);
    EXPECT_EQ(none[0], 7);
}

}  // namespace
}  // namespace quorvane
