/*
 * Checks how CPairsList and Pair save, load and reject the pairs list, largely by comparing bytes
 * on disk with bytes built here by hand. U32, Text, PasswordBlock and RecordBytes form a second
 * encoder that borrows only the pass phrase and the UTF-16 conversion from the program, so a
 * writer and reader that agree on the wrong layout still fail. The PairsListFile fixture points
 * the app data folder and the log at temporary folders; its tests save through one list and load
 * through another, or plant damaged bytes, then look at counts, fields and log text. Those
 * settings, the write faults and the password hook do not belong to one list or pair, so tests
 * that change them put them back.
 */
#include "shares/pairs_list.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/app_data_folder.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/diagnostics.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "support/temp_folder.h"
#include "sync/file_list.h"

namespace quorvane {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using Record = CPairsList::PairRecord;

// Emits the lowest byte first whatever the host's byte order: 42 becomes 2A 00 00 00.
std::string U32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
// The length prefix counts UTF-16 units, not bytes or characters: "Docs" gives 4 followed by 8
// bytes, and a character outside the basic plane counts as 2.
std::string Text(std::string_view utf8) {
    const std::string utf16 = core::Utf8ToUtf16LE(utf8);
    return U32(static_cast<std::uint32_t>(utf16.size() / 2)) + utf16;
}
// The explicit length keeps the final zero byte; built from the literal alone, the string would
// stop after three bytes.
const std::string kHeader = std::string("\x11\xAA\x01\x00", 4);

// The password block made independently of the engine: AES-256-CBC, key = pass phrase + zero bytes,
// zero IV, no padding.
std::string PasswordBlock(const std::string& password) {
    // Rounds up to whole 32-byte steps: 1 and 32 give 32, 33 gives 64, and 0 stays 0.
    const std::size_t size = (password.size() + 31) / 32 * 32;
    std::string block(size, '\0');
    std::memcpy(block.data(), password.data(), password.size());
    // An empty password has no block at all, so the record then carries a block length of 0 and
    // nothing after it.
    if (size == 0) return block;
    std::array<unsigned char, 32> key{};
    // The copy has to fit the 32-byte key; PassPhraseIs22PrintableCharacters pins the phrase at 22
    // bytes, which leaves 10 zero bytes behind it.
    std::memcpy(key.data(), CPairsList::PassPhrase(), std::strlen(CPairsList::PassPhrase()));
    std::array<unsigned char, 16> iv{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    // The size is already a multiple of the 16-byte cipher block, so with padding off the single
    // update call writes the whole output and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string out(size, '\0');
    int len = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(block.data()), static_cast<int>(size));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// A record's bytes built by hand from the format's table.
std::string RecordBytes(const Record& r) {
    // The marker and four integers make a fixed part of 17 bytes, an offset that later tests use
    // to find fields inside a record. The two folders follow, each with its own length.
    std::string s = "*" + U32(static_cast<std::uint32_t>(r.id)) + U32(static_cast<std::uint32_t>(r.reserved)) +
                    U32(static_cast<std::uint32_t>(r.scanPriority)) + U32(static_cast<std::uint32_t>(r.syncPriority)) +
                    Text(r.workingFolder) + Text(r.exchangeFolder);
    const std::string block = PasswordBlock(r.password);
    s += U32(static_cast<std::uint32_t>(block.size())) + block;
    // Without a share name the record ends right after the password block, which is the
    // first-version form.
    if (r.shareName) s += Text(*r.shareName);
    return s;
}

// Fields not set here keep the defaults of PairRecord. Passing nullopt as the name makes
// RecordBytes produce a first-version record. The working folder is 22 units and the exchange
// folder 39, so their encoded texts take 48 and 82 bytes.
Record MakeRecord(std::int32_t id, std::string password, std::optional<std::string> name = "Share") {
    Record r;
    r.id = id;
    r.workingFolder = "/home/user/Work Folder";
    r.exchangeFolder = "/home/user/Dropbox/Work Folder.exchange";
    r.password = std::move(password);
    r.shareName = std::move(name);
    return r;
}

void ExpectSameRecord(const Pair& pair, const Record& r) {
    EXPECT_EQ(pair.m_id, r.id);
    EXPECT_EQ(pair.m_reserved, r.reserved);
    EXPECT_EQ(pair.m_scanPriority, r.scanPriority);
    EXPECT_EQ(pair.m_syncPriority, r.syncPriority);
    EXPECT_EQ(pair.m_workingFolder, r.workingFolder);
    EXPECT_EQ(pair.m_exchangeFolder, r.exchangeFolder);
    EXPECT_EQ(pair.GetPassword(), r.password);
    // A record without a name is expected to load with the name derived from its working folder,
    // so the same helper serves both record versions.
    EXPECT_EQ(pair.m_shareName, r.shareName.value_or(Pair::DeriveShareName(r.workingFolder)));
}

// Gives each test an empty app data folder and its own log file, and undoes the global settings
// afterwards, so no test sees the list or messages of another.
class PairsListFile : public ::testing::Test {
protected:
    void SetUp() override {
        core::SetAppDataFolderOverride(m_dir.Path());
        platform::SetDiagnosticOutputEnabled(false);
        core::SetLogSettings({LogLevel::DEBUG, true, m_log});
    }
    void TearDown() override {
        // Clears an injected write fault even when a test stopped at a failed assertion before its
        // own reset.
        platform::faults::Reset();
        core::ResetLogSettings();
        platform::SetDiagnosticOutputEnabled(true);
        core::SetAppDataFolderOverride("");
    }
    // The log is UTF-16LE; text that cannot be converted becomes a visible placeholder, so
    // searches for a message fail with something readable.
    std::string LogText() { return core::Utf16LEToUtf8(ReadFile(m_log)).value_or("<not UTF-16LE>"); }
    void ClearLog() { WriteFile(m_log, ""); }
    std::string ListPath() { return m_dir / "pairs.list"; }
    // Saves `records` through pairs of a list, as the program does.
    void SaveThroughList(const std::vector<Record>& records) {
        // The list lives only inside this helper, so what a test loads later can come only from
        // the file. A failed ASSERT here leaves the helper, not the calling test.
        CPairsList list;
        for (const auto& r : records) {
            list.AddTail(std::make_shared<Pair>(r.id, r.reserved, r.scanPriority, r.syncPriority, r.workingFolder,
                                                r.exchangeFolder, r.password, r.shareName));
        }
        ASSERT_TRUE(list.SaveList());
    }
    void ExpectLoads(const std::vector<Record>& records) {
        CPairsList list;
        ASSERT_TRUE(list.LoadList());
        const auto pairs = list.GetPairs();
        // The counts must agree before the loop, because it indexes both vectors with the same
        // position.
        ASSERT_EQ(pairs.size(), records.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) ExpectSameRecord(*pairs[i], records[i]);
    }

    // The log has a folder apart from the app data folder, so that FailedSaveKeepsThePreviousFile
    // can count the files beside the list. It is declared before m_log, whose initializer uses it.
    TempFolder m_logDir;
    std::string m_log = m_logDir / "qrv.log";
    TempFolder m_dir;
};

TEST_F(PairsListFile, PassPhraseIs22PrintableCharacters) {
    const std::string phrase = CPairsList::PassPhrase();
    EXPECT_EQ(phrase.size(), 22u);
    for (char c : phrase) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
}

TEST_F(PairsListFile, EmptyListIsTheHeaderAlone) {
    CPairsList list;
    ASSERT_TRUE(list.SaveList());
    EXPECT_EQ(ReadFile(ListPath()), kHeader);
    struct stat st {};
    ASSERT_EQ(::stat(ListPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file holds the share passwords
    EXPECT_TRUE(list.LoadList());
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_NE(LogText().find("pairs.list has been SUCCESSEFULLY loaded from file"), std::string::npos);
}

TEST_F(PairsListFile, RecordsAreWrittenByteForByte) {
    Record a = MakeRecord(0, "secret", "Docs");
    // Covers a record with an empty password, where the name follows a zero block length directly,
    // and a name whose emoji takes two UTF-16 units.
    Record b = MakeRecord(7, "", "Ünïcödé 😀");
    b.reserved = 11;
    b.scanPriority = -2;
    b.syncPriority = 0;
    SaveThroughList({a, b});
    EXPECT_EQ(ReadFile(ListPath()), kHeader + RecordBytes(a) + RecordBytes(b));
    ExpectLoads({a, b});
}

// P is the password length rounded up to 32; a 32-byte password fills its block without a zero.
TEST_F(PairsListFile, PasswordBlockSizes) {
    const struct {
        std::size_t length;
        std::uint32_t block;
    } cases[] = {{0, 0}, {1, 32}, {31, 32}, {32, 32}, {33, 64}, {64, 64}, {99, 128}};
    for (const auto& c : cases) {
        std::string password;
        for (std::size_t i = 0; i < c.length; ++i) password.push_back(static_cast<char>('a' + i % 26));
        const Record r = MakeRecord(1, password);
        SaveThroughList({r});
        const std::string bytes = ReadFile(ListPath());
        // Offset of the block length P: 4 header bytes, 17 fixed bytes and the two folder texts, 4
        // + 17 + 48 + 82 = 151. For a 33-character password P is 64, and the file ends at 151 + 4
        // + 64 + 14 = 233 with the name "Share".
        const std::size_t at = 4 + 17 + Text(r.workingFolder).size() + Text(r.exchangeFolder).size();
        EXPECT_EQ(bytes.substr(at, 4), U32(c.block)) << c.length;
        EXPECT_EQ(bytes.size(), at + 4 + c.block + Text(*r.shareName).size()) << c.length;
        // Shorter passwords prove nothing here: an empty string is found in any text, and the
        // single letter "a" occurs in the folder names, which are not encrypted.
        if (c.length >= 4) {
            EXPECT_EQ(bytes.find(password), std::string::npos) << "password stored in clear";
        }
        ExpectLoads({r});
    }
}

TEST_F(PairsListFile, NegativeIdsAndPrioritiesSurvive) {
    Record r = MakeRecord(-5, "pw");
    // The extreme values show that the sign bit survives the trip through unsigned bytes: INT_MIN
    // is stored as 00 00 00 80.
    r.reserved = INT_MIN;
    r.scanPriority = -2;
    r.syncPriority = INT_MIN + 1;
    Record s = MakeRecord(INT_MAX, "pw2");
    s.reserved = -1;
    SaveThroughList({r, s});
    ExpectLoads({r, s});
}

TEST_F(PairsListFile, VersionOneRecordIsReadAndRewrittenInFull) {
    const Record v1 = MakeRecord(2, "old password", std::nullopt);
    const Record full = MakeRecord(3, "new", "Second");
    // Written by hand because SaveList adds a name to each record and so cannot produce the first
    // version. The old record comes first, so its end has to be told from a name: read as a name
    // length, the next bytes 2A 03 00 00 would mean 810 units, more than the file holds.
    WriteFile(ListPath(), kHeader + RecordBytes(v1) + RecordBytes(full));

    CPairsList list;
    ASSERT_TRUE(list.LoadList());
    ASSERT_EQ(list.GetCount(), 2u);
    ExpectSameRecord(*list.GetAt(0), v1);
    EXPECT_EQ(list.GetAt(0)->m_shareName, "Work Folder");
    ExpectSameRecord(*list.GetAt(1), full);
    EXPECT_NE(LogText().find("CPair: Read pair file of v1"), std::string::npos);

    // Loading filled in the derived name, so saving turns the old record into a full one, while
    // the second record keeps its bytes.
    ASSERT_TRUE(list.SaveList());
    Record rewritten = v1;
    rewritten.shareName = "Work Folder";
    EXPECT_EQ(ReadFile(ListPath()), kHeader + RecordBytes(rewritten) + RecordBytes(full));
}

// A share name whose length has 0x2A as its lowest byte looks like the end of a first-version record
// followed by a record marker; every file this writer produces must still read back as written.
TEST_F(PairsListFile, NamesWhoseLengthLooksLikeARecordMarker) {
    // 42 is 0x2A and 298 is 0x12A, so both length fields start with the byte of the record marker
    // "*".
    for (std::size_t length : {42u, 298u}) {
        const std::string name(length, 'n');
        const Record a = MakeRecord(1, "p1", name);
        const Record b = MakeRecord(2, "p2", name);
        const Record c = MakeRecord(3, "", "x");
        // The ambiguous name is tried as the last thing in the file, before another ambiguous
        // record, before an ordinary one and after one, since what follows the name decides
        // whether the other reading can also parse.
        for (const auto& records : std::vector<std::vector<Record>>{{a}, {a, b}, {a, c}, {c, a, b}}) {
            SaveThroughList(records);
            // Drops the messages of the save and of earlier rounds, so the check for "v1" concerns
            // this load alone.
            ClearLog();
            ExpectLoads(records);
            EXPECT_EQ(LogText().find("v1"), std::string::npos) << length;
        }
    }
}

// A 42-unit name made so that its length field and text also read as two first-version records: both
// readings of the file parse to its end, and the one this writer meant (one full record) is taken.
TEST_F(PairsListFile, FullReadingWinsWhenBothReadingsParse) {
    // Read as records, the first takes 1 + 16 bytes, two empty folders (4 + 4) and P = 0 (4),
    // which is 29. The second starts at 29, has its folder length at 29 + 17 = 46, 30 bytes of
    // text from 50 to 80, then an empty exchange folder and P = 0, ending at 88. Moving one byte
    // breaks that second reading.
    std::string region(88, '\0');  // S (4 bytes) + 84 bytes of name
    region[0] = 0x2A;              // S = 42; read the other way, the marker of a record of 29 bytes
    region[29] = 0x2A;             // the marker of a second record of 59 bytes
    region[46] = 15;               // its working folder: 15 units
    for (int i = 0; i < 15; ++i) region[50 + 2 * i] = 'w';
    const auto name = core::Utf16LEToUtf8(std::string_view(region).substr(4));
    ASSERT_TRUE(name);
    const Record r = MakeRecord(1, "pw", *name);
    SaveThroughList({r});
    // Confirms that the length field and name reached the file exactly as laid out above;
    // otherwise the load would pass without testing the ambiguity.
    ASSERT_NE(ReadFile(ListPath()).find(region), std::string::npos);
    ExpectLoads({r});
    EXPECT_EQ(LogText().find("v1"), std::string::npos);
}

// The last record cut at every length: only the cut after the password block (read as a first-version
// record) and the whole record load; every other cut rejects the whole file.
TEST_F(PairsListFile, EveryTruncationOfTheLastRecord) {
    const Record first = MakeRecord(1, "first", "One");
    const Record last = MakeRecord(2, "a password", "Two");
    const std::string head = kHeader + RecordBytes(first);
    const std::string tail = RecordBytes(last);
    // Length of the record up to the end of its password block: the whole record is 193 bytes and
    // the text of "Two" takes 10, so this is 183.
    const std::size_t blockEnd = tail.size() - Text(*last.shareName).size();
    for (std::size_t cut = 0; cut <= tail.size(); ++cut) {
        WriteFile(ListPath(), head + tail.substr(0, cut));
        ClearLog();
        CPairsList list;
        const bool loaded = list.LoadList();
        // With nothing of the last record present, the file is simply a valid list of one.
        if (cut == 0) {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(list.GetCount(), 1u);
        } else if (cut == blockEnd) {
            ASSERT_TRUE(loaded);
            ASSERT_EQ(list.GetCount(), 2u);
            EXPECT_EQ(list.GetAt(1)->m_shareName, "Work Folder");
            EXPECT_EQ(list.GetAt(1)->GetPassword(), "a password");
        } else if (cut == tail.size()) {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(list.GetCount(), 2u);
        } else {
            EXPECT_FALSE(loaded) << "cut " << cut;
            // The intact first record must not be kept: a failed load leaves an empty list, not a
            // partial one.
            EXPECT_EQ(list.GetCount(), 0u) << "cut " << cut;
            EXPECT_NE(LogText().find("Error during pairs.list file loading"), std::string::npos) << cut;
        }
    }
}

// Each case damages one thing and expects its own message, the general error message and an empty
// list. Several put a good record before the bad one, to show that records already parsed are
// dropped too.
TEST_F(PairsListFile, StructuralFaultsDropTheWholeList) {
    const std::string good = RecordBytes(MakeRecord(1, "pw"));
    std::string oddBlock = good;
    // P = 16: not a multiple of 32.
    oddBlock[17 + Text("/home/user/Work Folder").size() + Text("/home/user/Dropbox/Work Folder.exchange").size()] = 16;
    std::string loneSurrogate = good;
    // Offset 21 is past the 17 fixed bytes and the 4-byte length. The unit D800 opens a surrogate
    // pair, but the "h" after it cannot close one.
    loneSurrogate.replace(21, 2, std::string("\x00\xD8", 2));  // first unit of the working folder
    std::string zeroInFolder = good;
    zeroInFolder.replace(21 + 2, 2, std::string("\x00\x00", 2));  // "/\0ome/...": the second unit a zero
    // In the last row a length of 0xFFFFFFFF units would need 0x1FFFFFFFE bytes, which overflows
    // 32 bits, while only four bytes follow.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"short file", std::string("\x11\xAA\x01", 3), "wrong marker or version for file"},
        {"wrong marker", std::string("\x12\xAA\x01\x00", 4) + good, "wrong marker or version for file"},
        {"version 2", std::string("\x11\xAA\x02\x00", 4) + good, "wrong marker or version for file"},
        {"wrong record marker", kHeader + good + "+" + good.substr(1), "wrong line marker"},
        {"block not a multiple of 32", kHeader + good + oddBlock, "Error during"},
        {"text not UTF-16", kHeader + good + loneSurrogate, "a text is not valid"},
        {"zero in a folder", kHeader + good + zeroInFolder, "a text is not valid"},
        {"huge length", kHeader + "*" + std::string(16, '\0') + U32(0xFFFFFFFF) + "abcd", "Error during"},
    };
    for (const auto& c : cases) {
        // Starts from a list that has loaded one pair, so the later count of 0 shows that the
        // failed load removed it, not that the list was empty all along.
        SaveThroughList({MakeRecord(9, "pw")});
        CPairsList list;
        ASSERT_TRUE(list.LoadList());
        ASSERT_EQ(list.GetCount(), 1u);
        WriteFile(ListPath(), c.bytes);
        ClearLog();
        EXPECT_FALSE(list.LoadList()) << c.what;
        EXPECT_EQ(list.GetCount(), 0u) << c.what;
        const std::string log = LogText();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find("Error during pairs.list file loading"), std::string::npos) << c.what;
    }
}

TEST_F(PairsListFile, FileOf4GiBIsRejected) {
    WriteFile(ListPath(), "");
    // 0x100000000 is the smallest size that no longer fits in 32 bits. The file has to exist
    // first, because truncate does not create it.
    ASSERT_EQ(::truncate(ListPath().c_str(), 0x100000000LL), 0);  // sparse: no disk space used
    CPairsList list;
    EXPECT_FALSE(list.LoadList());
    ::unlink(ListPath().c_str());
    EXPECT_NE(LogText().find("File is imposible large: " + ListPath()), std::string::npos);
    EXPECT_NE(LogText().find("Error during pairs.list file loading"), std::string::npos);
}

TEST_F(PairsListFile, MissingFileIsAnEmptyListWithoutAMessage) {
    CPairsList list;
    // This pair was never saved; a load that finds no file must still clear it, and reports false
    // without logging an error.
    list.AddTail(std::make_shared<Pair>("/a", "/b", "pw"));
    EXPECT_FALSE(list.LoadList());
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(LogText(), "");
}

// Reports a stop request at the first poll, so a load given this object can never run to its end
// undisturbed.
struct AlwaysInterrupted : IInterrupted {
    bool IsInterrupted() const override { return true; }
};

TEST_F(PairsListFile, InterruptedLoadIsAFailure) {
    SaveThroughList({MakeRecord(1, "pw")});
    CPairsList list;
    AlwaysInterrupted stop;
    EXPECT_FALSE(list.LoadList(&stop));
    EXPECT_EQ(list.GetCount(), 0u);
}

// A folder that does not exist is no fault of the file: the record still loads and is counted, but
// its pair comes up suspended and not watchable.
TEST_F(PairsListFile, PairsWithMissingFoldersLoadSuspended) {
    TempFolder folders;
    ASSERT_TRUE(platform::CreateFolders(folders / "work"));
    ASSERT_TRUE(platform::CreateFolders(folders / "exchange"));
    Record present = MakeRecord(1, "pw");
    present.workingFolder = folders / "work";
    present.exchangeFolder = folders / "exchange";
    Record missing = present;
    missing.id = 2;
    missing.exchangeFolder = folders / "gone";
    SaveThroughList({present, missing});
    CPairsList list;
    ASSERT_TRUE(list.LoadList());
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_FALSE(list.GetAt(0)->m_suspended);
    EXPECT_TRUE(list.GetAt(1)->m_suspended);
    EXPECT_FALSE(list.GetAt(1)->m_watchable);
}

// A save that fails half way (a full disk) leaves the previous pairs list exactly as it was.
TEST_F(PairsListFile, FailedSaveKeepsThePreviousFile) {
    CPairsList list;
    list.AddTail(std::make_shared<Pair>("/w1", "/e1", "pw1", "One"));
    list.AddTail(std::make_shared<Pair>("/w2", "/e2", "pw2", "Two"));
    ASSERT_TRUE(list.SaveList());
    const std::string before = ReadFile(ListPath());
    list.AddTail(std::make_shared<Pair>("/w3", "/e3", "pw3", "Three"));
    // Saving three pairs takes four writes, so a limit of 0 fails the header and a limit of 3
    // fails the very last record.
    for (std::int64_t writes : {0, 1, 2, 3}) {  // header, first record, second record, third record
        platform::faults::FailWritesAfter(writes);
        EXPECT_FALSE(list.SaveList()) << writes;
        platform::faults::Reset();
        EXPECT_EQ(ReadFile(ListPath()), before) << writes;
    }
    // Counts what four failed saves left in the app data folder; the list itself must be the only
    // entry.
    int files = 0;
    DIR* d = ::opendir(m_dir.Path().c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") ++files;
    }
    ::closedir(d);
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
    // The same list object must still hold its three pairs and save normally once writes work
    // again.
    ASSERT_TRUE(list.SaveList());
    CPairsList loaded;
    ASSERT_TRUE(loaded.LoadList());
    EXPECT_EQ(loaded.GetCount(), 3u);
}

TEST_F(PairsListFile, UnknownDataFolderFailsTheSave) {
    // An ordinary file stands where a parent folder would be needed, so the data folder below it
    // cannot be created.
    WriteFile(m_dir / "blocker", "x");
    core::SetAppDataFolderOverride(m_dir / "blocker/Quorvane");
    CPairsList list;
    EXPECT_FALSE(list.SaveList());
    EXPECT_FALSE(list.LoadList());
    EXPECT_NE(LogText().find("CPairsList::GetFileName cannot get app data folder"), std::string::npos);
}

// ---------------------------------------------------------------- Pair

TEST(PairRecord, ShareNameIsDerivedFromTheWorkingFolder) {
    EXPECT_EQ(Pair("/home/u/Reports", "/x", "pw").m_shareName, "Reports");
    // A path without a slash is used whole as the name.
    EXPECT_EQ(Pair("Reports", "/x", "pw").m_shareName, "Reports");
    EXPECT_EQ(Pair("/home/u/Reports", "/x", "pw", "Given").m_shareName, "Given");
    const Pair fresh("/w", "/e", "pw");
    EXPECT_EQ(fresh.m_id, -1);
    EXPECT_EQ(fresh.m_reserved, 10);
    EXPECT_EQ(fresh.m_scanPriority, -1);
    EXPECT_EQ(fresh.m_syncPriority, -1);
    EXPECT_FALSE(fresh.m_dirty || fresh.m_paused || fresh.m_suspended || fresh.m_watchable);
    EXPECT_TRUE(fresh.m_keepWatching);
}

TEST(PairRecord, SetPasswordTellsTheService) {
    int calls = 0;
    // The hook is set before the pair is built, so the expected count of 1 also shows that the
    // constructor's password does not trigger it.
    Pair::SetPasswordChangedHook([&calls] { ++calls; });
    Pair pair("/w", "/e", "old");
    pair.SetPassword("new");
    // The hook captures a local variable by reference and must be removed before the test returns.
    Pair::SetPasswordChangedHook(nullptr);
    EXPECT_EQ(pair.GetPassword(), "new");
    EXPECT_EQ(calls, 1);
}

TEST(PairRecord, IsAvailableOnlyWithBothFolders) {
    TempFolder dir;
    ASSERT_TRUE(platform::CreateFolders(dir / "w"));
    ASSERT_TRUE(platform::CreateFolders(dir / "e"));
    // A plain file in place of the working folder has to count as unavailable, although the path
    // exists.
    WriteFile(dir / "file", "");
    EXPECT_TRUE(Pair(dir / "w", dir / "e", "").IsAvailable());
    EXPECT_FALSE(Pair(dir / "w", dir / "missing", "").IsAvailable());
    EXPECT_FALSE(Pair(dir / "missing", dir / "e", "").IsAvailable());
    EXPECT_FALSE(Pair(dir / "file", dir / "e", "").IsAvailable());
}

TEST(PairRecord, SetSuspendedStoresTheValue) {
    Pair pair("/w", "/e", "");
    pair.SetSuspended(true);
    EXPECT_TRUE(pair.m_suspended);
    pair.SetSuspended(false);
    EXPECT_FALSE(pair.m_suspended);
}

// Concurrent first requests create and load one list; its first load reads the pair's .list file.
TEST(PairRecord, FilesListIsCreatedOnce) {
    TempFolder dir;
    core::SetAppDataFolderOverride(dir.Path());
    platform::SetDiagnosticOutputEnabled(false);
    {
        CFilesList seed;
        // The seed is saved under number 4, the id of the pair below, so a count of 1 later proves
        // that the pair loaded this file.
        seed.AddFileInfo({"a.txt", 1, 1, FileState::Synced});
        ASSERT_TRUE(seed.SaveList(4));
    }
    Pair pair(4, 10, -1, -1, "/w", "/e", "", "S");
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them.
    std::vector<std::shared_ptr<CFilesList>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] { got[i] = pair.GetFilesList(nullptr); });
    }
    // The results may be read only after the joins, which also keep the pair alive for as long as
    // the threads use it.
    for (auto& t : threads) t.join();
    for (const auto& list : got) EXPECT_EQ(list.get(), got[0].get());
    EXPECT_EQ(got[0]->GetCount(), 1u);
    // An interruption governs only the first load: later requests get the same list.
    AlwaysInterrupted stop;
    EXPECT_EQ(pair.GetFilesList(&stop).get(), got[0].get());

    // Nothing was saved under number 5 and the first load is interrupted, yet the caller still
    // gets a usable empty list, not a null pointer.
    Pair other(5, 10, -1, -1, "/w", "/e", "", "S");
    EXPECT_EQ(other.GetFilesList(&stop)->GetCount(), 0u);
    // These tests run without the fixture, so the global settings are restored by hand.
    platform::SetDiagnosticOutputEnabled(true);
    core::SetAppDataFolderOverride("");
}

}  // namespace
}  // namespace quorvane
