// The file format as other installations see it: sizes, the exact bytes (against the openssl
// tool), the key rule, and the reader's checks with their outcomes.
#include <fcntl.h>
#include <unistd.h>

#include "crypto_test_util.h"

namespace quorvane {
namespace {

using namespace testing;
using crypto::EncryptedFileHeader;

constexpr const char* kPassword = "secret";

// Content that is not empty costs 24 header bytes, 32 marker bytes and its own size rounded up to
// a multiple of 32, so 33 bytes give 24 + 32 + 64 = 120. Empty content is the exception: it gives
// an empty file with no header at all.
struct SizeCase {
    std::size_t plainSize;
    std::size_t encryptedSize;
};

class EncryptedSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Checks the writer against two other sources, the header struct and the openssl tool, before it
// reads the file back. A round trip alone would also pass if writer and reader shared the same
// mistake.
TEST_P(EncryptedSizeTest, WritesHeaderAndTheStreamOpensslProduces) {
    TempFolder folder;
    const SizeCase c = GetParam();
    const std::string content = RandomBytes(c.plainSize, static_cast<unsigned>(c.plainSize));
    WriteFile(folder / "plain", content);
    ASSERT_EQ(CFileObjEncryption::EncryptFile(folder / "plain", kPassword, folder / "enc", nullptr),
              kEncryptionSuccess);
    const std::string encrypted = ReadFile(folder / "enc");
    ASSERT_EQ(encrypted.size(), c.encryptedSize);
    EXPECT_EQ(crypto::EncryptedFileSize(c.plainSize), c.encryptedSize);
    // An empty output has no header to look at, and substr(24) on it would throw
    // std::out_of_range.
    if (c.plainSize == 0) return;

    EncryptedFileHeader expected;
    expected.fileSizeLow = static_cast<std::uint32_t>(c.plainSize);
    EXPECT_EQ(encrypted.substr(0, 24), HeaderBytes(expected));
    // Header fields at their offsets, little-endian.
    const auto* b = reinterpret_cast<const unsigned char*>(encrypted.data());
    EXPECT_EQ(b[0], 24);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[8], 2);
    // Puts the size together from its four bytes: 16385 is 0x4001, so b[12] is 0x01 and b[13] is
    // 0x40. The literal offsets keep this check independent of how HeaderBytes lays out the
    // struct.
    EXPECT_EQ(b[12] | b[13] << 8 | b[14] << 16 | b[15] << 24, static_cast<int>(c.plainSize));
    EXPECT_TRUE(encrypted.substr(16, 8) == std::string(8, '\0'));
    // From offset 24 on: exactly the tool's AES-256-CBC of marker + zero-padded content.
    EXPECT_TRUE(encrypted.substr(24) == OpensslEncrypt(folder, MarkerAndPaddedContent(content), kPassword));

    ASSERT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "back", kPassword, nullptr), kEncryptionSuccess);
    EXPECT_TRUE(ReadFile(folder / "back") == content);
}

// The sizes sit on both sides of two boundaries: 32 and 33 around the padding unit, 16384 and
// 16385 around a chunk. In the last case 3 * 1048576 is already a multiple of 32, so the 5 extra
// bytes add one unit of 32.
INSTANTIATE_TEST_SUITE_P(Sizes, EncryptedSizeTest,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 88}, SizeCase{32, 88}, SizeCase{33, 120},
                                           SizeCase{16384, 16440}, SizeCase{16385, 16472},
                                           // several pieces of the engine's pipeline
                                           SizeCase{3 * 1048576 + 5, 56 + 3 * 1048576 + 32}));

// Three passwords share their first 32 bytes and differ after them. Two are used for writing and
// the third for reading, so the cut is proven on both sides.
TEST(EncryptedFormatTest, KeyUsesOnlyTheFirst32BytesOfThePassword) {
    TempFolder folder;
    const std::string content = RandomBytes(1000, 7);
    WriteFile(folder / "plain", content);
    const std::string first(32, 'k');
    ASSERT_EQ(CFileObjEncryption::EncryptFile(folder / "plain", first + "one", folder / "a", nullptr), 0);
    ASSERT_EQ(CFileObjEncryption::EncryptFile(folder / "plain", first + "two", folder / "b", nullptr), 0);
    // Comparing files is a way to compare keys here, because the output depends on nothing that
    // changes between runs; see SameFileAndPasswordGiveTheSameBytes.
    EXPECT_TRUE(ReadFile(folder / "a") == ReadFile(folder / "b"));
    ASSERT_EQ(CFileObjEncryption::DecryptFile(folder / "a", folder / "back", first + "other", nullptr), 0);
    EXPECT_TRUE(ReadFile(folder / "back") == content);
    // A shorter password is not the same key as its zero-padded neighbour with another byte.
    EXPECT_EQ(CFileObjEncryption::DecryptFile(folder / "a", folder / "x", first.substr(0, 31), nullptr),
              kEncryptionWrongPassword);
}

TEST(EncryptedFormatTest, EmptyPasswordIsAnAllZeroKey) {
    TempFolder folder;
    const std::string content = "abc";
    WriteFile(folder / "plain", content);
    ASSERT_EQ(CFileObjEncryption::EncryptFile(folder / "plain", "", folder / "enc", nullptr), 0);
    EXPECT_TRUE(ReadFile(folder / "enc").substr(24) == OpensslEncrypt(folder, MarkerAndPaddedContent(content), ""));
}

// Nothing that differs between two runs may enter the output. The comparisons with the openssl
// tool and with BuildEncryptedFile elsewhere in these tests rest on this rule.
TEST(EncryptedFormatTest, SameFileAndPasswordGiveTheSameBytes) {
    TempFolder folder;
    WriteFile(folder / "plain", RandomBytes(5000, 3));
    ASSERT_EQ(CFileObjEncryption::EncryptFile(folder / "plain", kPassword, folder / "a", nullptr), 0);
    ASSERT_EQ(CFileObjEncryption::EncryptFile(folder / "plain", kPassword, folder / "b", nullptr), 0);
    EXPECT_TRUE(ReadFile(folder / "a") == ReadFile(folder / "b"));
}

// 56 bytes is header plus marker with no content behind them. The contents tried here are zeros
// and random bytes, not a built header, and the reader accepts them whatever the password. A
// 56-byte file whose intact header promises content is a different case and is refused: see
// CutAfterTheMarker below.
TEST(EncryptedFormatTest, FileOf56BytesIsAnEmptyPlainFileWhateverItHolds) {
    TempFolder folder;
    for (const std::string& content : {std::string(56, '\0'), RandomBytes(56, 1), RandomBytes(56, 2)}) {
        WriteFile(folder / "enc", content);
        SetMtime(folder / "enc", 130000000000000000ULL);
        ASSERT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "plain", "any password", nullptr),
                  kEncryptionSuccess);
        EXPECT_EQ(ReadFile(folder / "plain"), "");
        EXPECT_EQ(GetMtime(folder / "plain"), 130000000000000000ULL);
    }
}

TEST(EncryptedFormatTest, EmptyEncryptedFileDecryptsToEmptyFile) {
    TempFolder folder;
    WriteFile(folder / "enc", "");
    ASSERT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "plain", kPassword, nullptr), 0);
    EXPECT_TRUE(FileExists(folder / "plain"));
    EXPECT_EQ(ReadFile(folder / "plain"), "");
}

// Files written by other installations with the algorithms that are read but never written.
struct AlgorithmCase {
    std::uint32_t algorithm;
    std::string readPassword;  // what the reader is given
    std::size_t size;
};

class ReadAlgorithmTest : public ::testing::TestWithParam<AlgorithmCase> {};

// The file is written with the 16-byte password "sixteen-byte-key" in every case. What varies is
// the password given to the reader, which shows how much of it counts for an algorithm.
TEST_P(ReadAlgorithmTest, DecryptsFilesOfOtherAlgorithms) {
    TempFolder folder;
    const AlgorithmCase c = GetParam();
    const std::string content = RandomBytes(c.size, 11);
    WriteFile(folder / "enc", BuildEncryptedFile(folder, content, "sixteen-byte-key", c.algorithm));
    ASSERT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "plain", c.readPassword, nullptr),
              kEncryptionSuccess);
    EXPECT_TRUE(ReadFile(folder / "plain") == content);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, ReadAlgorithmTest,
                         ::testing::Values(AlgorithmCase{crypto::kAlgorithmNone, "whatever",
                                                         1000},  // copied, password unchecked
                                           AlgorithmCase{crypto::kAlgorithmNone, "", 40000},
                                           AlgorithmCase{crypto::kAlgorithmAes128, "sixteen-byte-key", 1000},
                                           // AES-128 keys take 16 bytes: the rest of the password does not count
                                           AlgorithmCase{crypto::kAlgorithmAes128, "sixteen-byte-key and more", 40000},
                                           AlgorithmCase{crypto::kAlgorithmAes256, "sixteen-byte-key", 33}));

TEST(ReadAlgorithmTest, Aes128FileWithWrongPasswordIsRefused) {
    TempFolder folder;
    WriteFile(folder / "enc", BuildEncryptedFile(folder, "content", "sixteen-byte-key", crypto::kAlgorithmAes128));
    // The two passwords differ in their sixteenth byte alone, the last one an AES-128 key takes.
    EXPECT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "plain", "sixteen-byte-kez", nullptr),
              kEncryptionWrongPassword);
    EXPECT_FALSE(FileExists(folder / "plain"));
}

// The reader's checks, in their order: each damaged file with the outcome and log line it gives.
struct DamageCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits or underscores.
    const char* name;
    std::function<void(std::string&)> damage;
    int result;
    const char* logLine;
    // True when the user gets a message as well as the log line, which among these cases holds for
    // the higher version alone.
    bool tellsUser;
};

// Writes the value low byte first, whatever the byte order of the machine: 40057 is 0x9C79 and is
// stored as 79 9C 00 00. The string must already hold offset + 4 bytes, as nothing here makes it
// longer.
void SetField32(std::string& file, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (8 * i));
}

class ReadingCheckTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ReadingCheckTest, RefusesDamagedFile) {
    TempFolder folder;
    LogCapture log(folder);
    const DamageCase& c = GetParam();
    // 40000 is a multiple of 32, so the file is 56 + 40000 = 40056 bytes, the number the damage
    // cases are worked out from. The content's last byte must not be zero, or SizeOneByteSmaller
    // would find nothing wrong; keep that in mind when changing the seed.
    std::string file = BuildEncryptedFile(folder, RandomBytes(40000, 5), kPassword, crypto::kAlgorithmAes256);
    c.damage(file);
    WriteFile(folder / "enc", file);
    WriteFile(folder / "out/plain", "previous content");
    EXPECT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "out/plain", kPassword, nullptr), c.result);
    EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
    EXPECT_EQ(log.Contains("File is not decrypted: " + (folder / "enc")), c.result == kEncryptionFailed);
    EXPECT_EQ(log.Messages().size(), c.tellsUser ? 1u : 0u);
    EXPECT_EQ(ReadFile(folder / "out/plain"), "previous content");
    EXPECT_FALSE(HasTemporaryFile(folder / "out"));
}

const std::string kHigherVersion = "is encrypted by higher version of Quorvane";

// The sizes are chosen so that a case passes the checks before the one it is meant for.
// BodyShorterThanSize leaves 40024 bytes, still more than the promised 40000, but behind the first
// 56 stand just 39968. BodyShorterByOneByte promises 40056 - 55 = 40001, also within the file
// size, yet one byte more than the body holds. WrongMarker flips a bit at offset 30, inside the
// marker at 24 to 55. SizeOneByteSmaller still pads to 40000, so it takes the padding check to see
// it.
INSTANTIATE_TEST_SUITE_P(
    Damage, ReadingCheckTest,
    ::testing::Values(DamageCase{"TooShort", [](std::string& f) { f.resize(55); }, kEncryptionFailed,
                                 "is not empty, but its size is less than header+ encr marker", false},
                      DamageCase{"OneByte", [](std::string& f) { f.resize(1); }, kEncryptionFailed,
                                 "is not empty, but its size is less than header+ encr marker", false},
                      DamageCase{"Version2", [](std::string& f) { f[4] = 2; }, kEncryptionFailed,
                                 "DecryptFile - Wrong file version (2) for file", true},
                      // The version is checked first: a file of a higher version may have any other header.
                      DamageCase{"Version2AndHeaderSize", [](std::string& f) { f[4] = 2, f[0] = 32; },
                                 kEncryptionFailed, "DecryptFile - Wrong file version (2) for file", true},
                      DamageCase{"HeaderSize", [](std::string& f) { f[0] = 25; }, kEncryptionFailed,
                                 "DecryptFile - Wrong header size (25) for file", false},
                      DamageCase{"FileSizeHigh", [](std::string& f) { f[16] = 1; }, kEncryptionFailed,
                                 "DecryptFile - fileSizeHigh > 0 (1) for file", false},
                      DamageCase{"FileSizeLowBeyondFile", [](std::string& f) { SetField32(f, 12, 40000 + 57); },
                                 kEncryptionFailed,
                                 "DecryptFile - header.fileSizeLow > than file size (40057) for file", false},
                      DamageCase{"Algorithm3", [](std::string& f) { f[8] = 3; }, kEncryptionFailed,
                                 "DecryptFile - Unknown header.algorithm (3) for file", false},
                      DamageCase{"WrongMarker", [](std::string& f) { f[30] ^= 1; }, kEncryptionWrongPassword,
                                 "CFileObjEncryption::DecryptFile Wrong password for file", false},
                      // The body holds less than the header promises (a cut-off file): a failure, never a
                      // shorter plain file.
                      DamageCase{"BodyShorterThanSize", [](std::string& f) { f.resize(f.size() - 32); },
                                 kEncryptionFailed, "conflict between encr file size and initial file size", false},
                      DamageCase{"BodyShorterByOneByte",
                                 [](std::string& f) { SetField32(f, 12, static_cast<std::uint32_t>(f.size() - 55)); },
                                 kEncryptionFailed, "conflict between encr file size and initial file size", false},
                      // A whole 16384-byte chunk more than the size needs.
                      DamageCase{"BodyLongerThanSize", [](std::string& f) { SetField32(f, 12, 16384); },
                                 kEncryptionFailed, "conflict between encr file size and initial file size", false},
                      DamageCase{"ZeroSizeWithBody", [](std::string& f) { SetField32(f, 12, 0); }, kEncryptionFailed,
                                 "conflict between encr file size and initial file size", false},
                      // Cut right after the marker: the header still promises content.
                      DamageCase{"CutAfterTheMarker", [](std::string& f) { f.resize(56); }, kEncryptionFailed,
                                 "CFileObjEncryption::DecryptFile the body of", false},
                      // Cut inside the last cipher block, yet still holding the whole size.
                      DamageCase{"CutInsideTheLastBlock",
                                 [](std::string& f) {
                                     // 39990 bytes still fit in the 39999 that remain behind the
                                     // marker after the cut, so the size alone gives no reason to
                                     // refuse. The last cipher block of 16 bytes is what is
                                     // incomplete.
                                     SetField32(f, 12, 39990);
                                     f.resize(f.size() - 1);
                                 },
                                 kEncryptionFailed, "does not end on a cipher block", false},
                      // One byte less than the content: its last byte stands where zero padding should.
                      DamageCase{"SizeOneByteSmaller", [](std::string& f) { SetField32(f, 12, 39999); },
                                 kEncryptionFailed, "holds other bytes than zeros after its content", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ReadingCheckTest, HigherVersionMessageNamesTheFileOnce) {
    TempFolder folder;
    LogCapture log(folder);
    std::string file = BuildEncryptedFile(folder, "content", kPassword, crypto::kAlgorithmAes256);
    file[4] = 2;
    WriteFile(folder / "enc", file);
    EXPECT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "plain", kPassword, nullptr), kEncryptionFailed);
    const auto messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "File \"" + (folder / "enc") +
                               "\" is encrypted by higher version of Quorvane. Please make sure that you're using the "
                               "same version of the application on all of your computers.");
    EXPECT_EQ(GetMessageService().Messages()[0]->Type(), MessageError);
    EXPECT_EQ(GetMessageService().Messages()[0]->ShareId(), 0);
    EXPECT_FALSE(FileExists(folder / "plain"));
}

// A size made smaller, even within the last 16384-byte chunk, leaves content where the zero
// padding should be: refused, never a plain file cut short.
TEST(ReadingCheckTest, ShorterSizeWithinTheLastChunkIsRefused) {
    TempFolder folder;
    LogCapture log(folder);
    const std::string content = RandomBytes(40000, 9);
    std::string file = BuildEncryptedFile(folder, content, kPassword, crypto::kAlgorithmAes256);
    // 39000 and 40000 both lie between 32768 and 49152, so the number of chunks agrees with the
    // header. What gives the damage away is the content from byte 39000 on, where zeros are
    // expected. Compare BodyLongerThanSize, which promises 16384 and fails on the size already.
    SetField32(file, 12, 39000);  // still within the last 16384-byte chunk
    WriteFile(folder / "enc", file);
    EXPECT_EQ(CFileObjEncryption::DecryptFile(folder / "enc", folder / "plain", kPassword, nullptr), kEncryptionFailed);
    EXPECT_TRUE(log.Contains("holds other bytes than zeros after its content")) << log.Text();
    EXPECT_FALSE(FileExists(folder / "plain"));
}

// The size field in use is 32 bits wide, so 4 GiB is the first size it cannot hold. Both
// directions have to refuse, and leave neither a destination nor a temporary file.
TEST(ReadingCheckTest, FilesOf4GiBOrMoreAreRefused) {
    TempFolder folder;
    LogCapture log(folder);
    // Sparse files: no disk space is used.
    for (const char* name : {"big-enc", "big-plain"}) {
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // 0x100000000 is 4294967296, one more than the largest 32-bit value. A size cut to 32 bits
        // would read as 0 and look like an empty file.
        ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);
        ::close(fd);
    }
    EXPECT_EQ(CFileObjEncryption::DecryptFile(folder / "big-enc", folder / "plain", kPassword, nullptr),
              kEncryptionFailed);
    EXPECT_TRUE(log.Contains("DecryptFile - Encripted file " + (folder / "big-enc") + " is too large"));
    EXPECT_EQ(CFileObjEncryption::EncryptFile(folder / "big-plain", kPassword, folder / "enc", nullptr),
              kEncryptionFailed);
    EXPECT_FALSE(FileExists(folder / "plain"));
    EXPECT_FALSE(FileExists(folder / "enc"));
    EXPECT_FALSE(HasTemporaryFile(folder.Path()));
}

}  // namespace
}  // namespace quorvane
