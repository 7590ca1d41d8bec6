#include "sync/file_list.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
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
#include "sync/outcome_journal.h"

namespace quorvane {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// Little-endian builders for hand-made list files.
std::string U16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
std::string U64(std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
const std::string kHeader = std::string("\x11\xAA\x01\x00", 4);

std::string RecordBytes(std::string_view name, std::uint64_t time, std::uint64_t size, std::int32_t state) {
    const std::string utf16 = core::Utf8ToUtf16LE(name);
    return "*" + U64(time) + U64(size) + U32(static_cast<std::uint32_t>(state)) +
           U32(static_cast<std::uint32_t>(utf16.size() / 2)) + utf16;
}

std::vector<std::string> Names(const CFilesList& list) {
    std::vector<std::string> out;
    for (const auto& r : list.GetRecords()) out.push_back(r.m_name);
    return out;
}

// ---------------------------------------------------------------- the name rule

struct NameCase {
    const char* record;
    const char* name;
    bool same;
};

TEST(FileNameRule, Table) {
    const NameCase cases[] = {
        {"a/b.txt", "a/b.txt", true},
        {"a/b.txt", "a/b.txt.encrypted", true},
        {"a/b.txt.encrypted", "a/b.txt", true},
        {"A/b.txt", "a/b.txt", false},
        {"a/b.txt", "A/b.txt.encrypted", false},
        {"a/b.TXT", "a/b.txt", false},
        {"a.encrypted", "a.encryptedX", false},  // both carry the mark: only equality counts
        {"a", "a.encryptedX", true},             // the part before the first mark decides
        {"a", "a.encrypted.encrypted", true},
        {"a.encrypted", "a.encrypted.encrypted", false},
        {"a/b.txt", "a/b.txt.ENCRYPTED", false},
        {"a/b", "a/b.txt.encrypted", false},
        {"my.encrypted.notes/a.txt", "my", true},
        {"", ".encrypted", true},
        {"", "", true},
        {"x", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameFileName(c.record, c.name), c.same) << c.record << " / " << c.name;
        EXPECT_EQ(IsSameFileName(c.name, c.record), c.same) << "symmetric: " << c.record << " / " << c.name;
    }
}

TEST(FileListFind, FindsTheFirstMatchInListOrder) {
    CFilesList list;
    list.AddFileInfo({"x.encrypted", 1, 0, FileState::Synced});
    list.AddFileInfo({"x", 2, 0, FileState::Synced});
    list.AddFileInfo({"x.encryptedZ", 3, 0, FileState::Synced});
    // "x" matches all three: the first one wins.
    EXPECT_EQ(list.FindFileInfo("x")->m_lastWriteTime, 1u);
    EXPECT_EQ(list.FindFileInfo("x.encrypted")->m_lastWriteTime, 1u);
    EXPECT_EQ(list.FindFileInfo("x.encryptedZ")->m_lastWriteTime, 2u);  // "x" comes before itself
    EXPECT_EQ(list.FindFileInfo("x.encryptedQ")->m_lastWriteTime, 2u);
    EXPECT_EQ(list.FindFileInfo("X"), nullptr);

    auto removed = list.FindFileInfo("x", true);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->m_name, "x.encrypted");
    EXPECT_EQ(list.FindFileInfo("x.encrypted")->m_name, "x");
    EXPECT_EQ(list.FindFileInfo("x")->m_name, "x");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"x", "x.encryptedZ"}));
}

// The index must answer exactly as a linear search by the rule would, through any mix of changes.
TEST(FileListFind, AgreesWithALinearSearchUnderRandomChanges) {
    const std::vector<std::string> pieces = {"a", "b", ".encrypted", "/", "X", ".encryptedY"};
    std::mt19937 rng(12345);
    auto randomName = [&] {
        std::string s;
        const int parts = static_cast<int>(rng() % 4);
        for (int i = 0; i < parts; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    CFilesList list;
    std::vector<CFileInfo> model;
    std::uint64_t stamp = 0;
    for (int step = 0; step < 20000; ++step) {
        const std::string name = randomName();
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const CFileInfo& r) { return IsSameFileName(r.m_name, name); });
        switch (rng() % 5) {
            case 0:
                model.push_back({name, ++stamp, 0, FileState::Unknown});
                list.AddFileInfo(model.back());
                break;
            case 1: {
                const bool expected = it != model.end();
                if (expected) model.erase(it);
                ASSERT_EQ(list.RemoveFileInfo(name), expected) << name;
                break;
            }
            case 2: {
                auto got = list.FindFileInfo(name, true);
                ASSERT_EQ(got != nullptr, it != model.end()) << name;
                if (got) {
                    ASSERT_EQ(*got, *it);
                    model.erase(it);
                }
                break;
            }
            case 3: {
                const CFileInfo entry(name, ++stamp, 7, FileState::Unknown);
                list.UpdateFileInfo(entry, FileState::Synced);
                if (it != model.end()) {
                    it->m_lastWriteTime = entry.m_lastWriteTime;
                    it->m_size = 7;
                    it->m_state = FileState::Synced;
                } else {
                    model.push_back({name, entry.m_lastWriteTime, 7, FileState::Synced});
                }
                break;
            }
            default: {
                auto got = list.FindFileInfo(name);
                ASSERT_EQ(got != nullptr, it != model.end()) << name;
                if (got) {
                    ASSERT_EQ(*got, *it) << name;
                }
            }
        }
    }
    EXPECT_EQ(list.GetRecords(), model);
}

// ---------------------------------------------------------------- record operations

TEST(FileListRecords, UpdateKeepsTheRecordNameAndSetsChanged) {
    CFilesList list;
    EXPECT_FALSE(list.IsChanged());
    list.UpdateFileInfo({"r/a.txt", 10, 5, FileState::Unknown}, FileState::EncryptPending);
    EXPECT_TRUE(list.IsChanged());
    list.UpdateFileInfo({"r/a.txt.encrypted", 20, 6, FileState::Unknown}, FileState::Synced);
    const auto records = list.GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (CFileInfo{"r/a.txt", 20, 6, FileState::Synced}));

    EXPECT_TRUE(list.SetFileState("r/a.txt.encrypted", FileState::DecryptFailed));
    EXPECT_EQ(list.FindFileInfo("r/a.txt")->m_state, FileState::DecryptFailed);
    EXPECT_FALSE(list.SetFileState("r/b.txt", FileState::Synced));
}

TEST(FileListRecords, RemovingAnAbsentNameLeavesChangedAlone) {
    TempFolder dir;
    core::SetAppDataFolderOverride(dir.Path());
    WriteFile(dir / "4.list", kHeader + RecordBytes("a", 1, 1, 0));
    CFilesList list;
    ASSERT_TRUE(list.LoadList(4, nullptr));
    EXPECT_FALSE(list.RemoveFileInfo("b"));
    EXPECT_FALSE(list.IsChanged());
    EXPECT_TRUE(list.RemoveFileInfo("a.encrypted"));
    EXPECT_TRUE(list.IsChanged());
    ASSERT_TRUE(list.SaveList(4));
    EXPECT_EQ(ReadFile(dir / "4.list"), kHeader);
    core::SetAppDataFolderOverride("");
}

// ---------------------------------------------------------------- the list file

class ListFile : public ::testing::Test {
  protected:
    void SetUp() override {
        core::SetAppDataFolderOverride(m_dir.Path());
        platform::SetDiagnosticOutputEnabled(false);
        SetLogSettings({LogLevel::DEBUG, true, m_log});
    }
    void TearDown() override {
        platform::faults::Reset();
        core::ResetLogSettings();
        platform::SetDiagnosticOutputEnabled(true);
        core::SetAppDataFolderOverride("");
    }
    std::string LogText() { return core::Utf16LEToUtf8(ReadFile(m_log)).value_or("<not UTF-16LE>"); }
    std::string ListPath(int id) { return m_dir / (std::to_string(id) + ".list"); }
    // The share's list and journal gone, as before its first save.
    void ForgetList(int id) {
        ::unlink(ListPath(id).c_str());
        ::unlink((m_dir / (std::to_string(id) + ".journal")).c_str());
    }
    // "a.txt" and "b.txt" saved as synced, then a copy of "a.txt" (version 2) noted as about to be
    // placed at the exchange's inode 70.
    static void StartPlacingA(CFilesList& list, int id) {
        list.AddFileInfo({"a.txt", 1, 1, FileState::Synced});
        list.AddFileInfo({"b.txt", 1, 1, FileState::Synced});
        ASSERT_TRUE(list.SaveList(id));
        list.UpdateFileInfo({"a.txt", 2, 2, FileState::Unknown}, FileState::EncryptPending);
        list.NotePlacing("a.txt", 2, JournalPlacement{true, "a.txt.encrypted", 7, 70});
    }
    static void SetLogSettings(const LogSettings& s) { core::SetLogSettings(s); }

    TempFolder m_logDir;
    std::string m_log = m_logDir / "qrv.log";
    TempFolder m_dir;
};

TEST_F(ListFile, EmptyListIsTheHeaderAlone) {
    CFilesList list;
    list.DeleteAll();  // changed
    ASSERT_TRUE(list.SaveList(3));
    EXPECT_EQ(ReadFile(ListPath(3)), kHeader);
    CFilesList loaded;
    EXPECT_TRUE(loaded.LoadList(3, nullptr));
    EXPECT_EQ(loaded.GetCount(), 0u);
    EXPECT_FALSE(loaded.IsChanged());
    EXPECT_NE(LogText().find("List has been SUCCESSEFULLY loaded from file"), std::string::npos);
}

TEST_F(ListFile, RecordsAreWrittenByteForByteAndReadBack) {
    CFilesList list;
    list.AddFileInfo({"Reports/2013/q1.xlsx", 0x0123456789ABCDEFULL, 4096, FileState::DecryptFailed});
    list.AddFileInfo({"Ünï/😀.txt.encrypted", 1, 0, FileState::Synced});
    list.AddFileInfo({"odd-state", 2, 3, static_cast<FileState>(-7)});
    ASSERT_TRUE(list.SaveList(-2));
    const std::string expected = kHeader + RecordBytes("Reports/2013/q1.xlsx", 0x0123456789ABCDEFULL, 4096, 2) +
                                 RecordBytes("Ünï/😀.txt.encrypted", 1, 0, 0) + RecordBytes("odd-state", 2, 3, -7);
    EXPECT_EQ(ReadFile(ListPath(-2)), expected);
    // Hand-checked bytes of the first fields of the first record.
    EXPECT_EQ(expected.substr(4, 9), std::string("*\xEF\xCD\xAB\x89\x67\x45\x23\x01", 9));
    EXPECT_EQ(expected.substr(25, 4), U32(20));
    EXPECT_FALSE(list.IsChanged());

    struct stat st {};
    ASSERT_EQ(::stat(ListPath(-2).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CFilesList loaded;
    ASSERT_TRUE(loaded.LoadList(-2, nullptr));
    EXPECT_EQ(loaded.GetRecords(), list.GetRecords());
}

TEST_F(ListFile, UnchangedListIsNotWritten) {
    CFilesList list;
    ASSERT_TRUE(list.SaveList(5));  // never changed: nothing written
    EXPECT_FALSE(testing::FileExists(ListPath(5)));

    WriteFile(ListPath(5), kHeader + RecordBytes("a", 1, 2, 0));
    ASSERT_TRUE(list.LoadList(5, nullptr));
    ::unlink(ListPath(5).c_str());
    ASSERT_TRUE(list.SaveList(5));  // right after a load: nothing written
    EXPECT_FALSE(testing::FileExists(ListPath(5)));
}

struct DamagedList {
    const char* what;
    std::string bytes;
    const char* message;  // nullptr: no log line expected
};

TEST_F(ListFile, DamagedFilesLeaveAnEmptyList) {
    const std::string good = RecordBytes("a.txt", 1, 2, 0);
    std::string loneSurrogate = "*" + U64(1) + U64(2) + U32(0) + U32(1) + U16(0xD800);
    const DamagedList cases[] = {
        {"short file", std::string("\x11\xAA\x01", 3), "wrong marker for file"},
        {"wrong marker", std::string("\x12\xAA\x01\x00", 4), "wrong marker for file"},
        {"version 2", std::string("\x11\xAA\x02\x00", 4) + good, "wrong version (2) for file"},
        {"wrong line marker", kHeader + good + "+" + good.substr(1), "wrong line marker for file"},
        {"fixed fields cut", kHeader + good + good.substr(0, 20), "erro string length for file"},
        {"name past the end", kHeader + good + good.substr(0, good.size() - 1), "erro string length for file"},
        {"huge name length", kHeader + "*" + U64(1) + U64(2) + U32(0) + U32(0xFFFFFFFF) + "ab",
         "erro string length for file"},
        {"name not UTF-16", kHeader + good + loneSurrogate, "invalid UTF-16 name for file"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(::truncate(m_log.c_str(), 0) == 0 || errno == ENOENT);  // a log not written yet
        WriteFile(ListPath(1), c.bytes);
        CFilesList list;
        list.AddFileInfo({"left over", 1, 1, FileState::Synced});
        EXPECT_FALSE(list.LoadList(1, nullptr)) << c.what;
        EXPECT_EQ(list.GetCount(), 0u) << c.what;
        EXPECT_FALSE(list.IsChanged()) << c.what;
        const std::string log = LogText();
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find(ListPath(1)), std::string::npos) << c.what;
        EXPECT_NE(log.find("Error during .list file loading"), std::string::npos) << c.what;
    }
}

// A file of 4 GiB (sparse: no disk space used) and a folder where the file should be.
TEST_F(ListFile, UnreadableFilesAreReported) {
    WriteFile(ListPath(1), "");
    ASSERT_EQ(::truncate(ListPath(1).c_str(), 0x100000000LL), 0);
    ASSERT_TRUE(platform::CreateFolders(ListPath(2)));
    const struct {
        int id;
        const char* message;
    } cases[] = {{1, "File is imposible large: "}, {2, "Cannot read file: "}};
    for (const auto& c : cases) {
        ASSERT_TRUE(::truncate(m_log.c_str(), 0) == 0 || errno == ENOENT);  // a log not written yet
        CFilesList list;
        EXPECT_FALSE(list.LoadList(c.id, nullptr));
        EXPECT_NE(LogText().find(c.message + ListPath(c.id)), std::string::npos) << LogText();
        EXPECT_NE(LogText().find("Error during .list file loading"), std::string::npos);
    }
    ::unlink(ListPath(1).c_str());
}

TEST_F(ListFile, MissingFileFailsQuietly) {
    CFilesList list;
    list.AddFileInfo({"x", 1, 1, FileState::Synced});
    EXPECT_FALSE(list.LoadList(9, nullptr));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(list.IsChanged());  // from the initial clearing
    EXPECT_EQ(LogText(), "");
}

struct AlwaysInterrupted : IInterrupted {
    bool IsInterrupted() const override { return true; }
};

TEST_F(ListFile, InterruptedLoadLeavesAnEmptyList) {
    WriteFile(ListPath(2), kHeader + RecordBytes("a", 1, 2, 0));
    CFilesList list;
    AlwaysInterrupted stop;
    EXPECT_FALSE(list.LoadList(2, &stop));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_NE(LogText().find("Error during .list file loading"), std::string::npos);
}

TEST_F(ListFile, UnknownDataFolderFailsBothWays) {
    // A file where the folder should be: the data folder cannot be had.
    WriteFile(m_dir / "blocker", "x");
    core::SetAppDataFolderOverride(m_dir / "blocker/Quorvane");
    CFilesList list;
    list.DeleteAll();
    EXPECT_FALSE(list.SaveList(1));
    EXPECT_TRUE(list.IsChanged());
    EXPECT_FALSE(list.LoadList(1, nullptr));
    const std::string log = LogText();
    EXPECT_NE(log.find("CFilesList::SaveList cannot get app data folder"), std::string::npos);
    EXPECT_NE(log.find("CFilesList::LoadList cannot get app data folder"), std::string::npos);
}

// A save that fails half way (a full disk) leaves the previous list file exactly as it was.
TEST_F(ListFile, FailedSaveKeepsThePreviousFile) {
    CFilesList list;
    list.AddFileInfo({"old", 1, 1, FileState::Synced});
    ASSERT_TRUE(list.SaveList(7));
    const std::string before = ReadFile(ListPath(7));
    for (int i = 0; i < 20000; ++i) list.AddFileInfo({"new/" + std::to_string(i), 2, 2, FileState::Synced});

    for (std::int64_t writes : {0, 1, 2, 5}) {
        platform::faults::FailWritesAfter(writes);  // the header, then some of the records get through
        EXPECT_FALSE(list.SaveList(7)) << writes;
        platform::faults::Reset();
        EXPECT_EQ(ReadFile(ListPath(7)), before) << writes;
        EXPECT_TRUE(list.IsChanged());
    }
    // No temporary file is left behind.
    int files = 0;
    DIR* d = ::opendir(m_dir.Path().c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name != "." && name != ".." && name != "7.journal") ++files;
    }
    ::closedir(d);
    EXPECT_EQ(files, 1);

    ASSERT_TRUE(list.SaveList(7));
    CFilesList loaded;
    ASSERT_TRUE(loaded.LoadList(7, nullptr));
    EXPECT_EQ(loaded.GetCount(), 20001u);
}

// The step run before the write sees the old file still in place, runs only when there is
// something to save, and stops the save when it fails.
TEST_F(ListFile, TheStepBeforeTheWriteRunsOnlyForAChangeAndCanStopTheSave) {
    CFilesList list;
    list.AddFileInfo({"a", 1, 1, FileState::Synced});
    ASSERT_TRUE(list.SaveList(7));
    const std::string first = ReadFile(ListPath(7));

    int calls = 0;
    EXPECT_TRUE(list.SaveList(7, [&] { return ++calls, true; }));
    EXPECT_EQ(calls, 0) << "nothing changed, nothing to flush";

    list.AddFileInfo({"b", 2, 2, FileState::Synced});
    EXPECT_FALSE(list.SaveList(7, [&] { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadFile(ListPath(7)), first);
    EXPECT_TRUE(list.IsChanged());

    std::string seenDuringStep;
    EXPECT_TRUE(list.SaveList(7, [&] {
        seenDuringStep = ReadFile(ListPath(7));
        return ++calls, true;
    }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seenDuringStep, first);
    EXPECT_NE(ReadFile(ListPath(7)), first);
    EXPECT_FALSE(list.IsChanged());
}

// ---------------------------------------------------------------- what a saved list remembers

std::vector<CFileInfo> Loaded(int id) {
    CFilesList list;
    (void)list.LoadList(id, nullptr);
    return list.GetRecords();
}

// A list read back never holds a copy that may not have happened: a pending record is saved as the
// version both sides held before its copy began, or left out when there was none. A failed one
// keeps its state with that version, which tells a side that still holds it from an edit.
TEST_F(ListFile, PendingRecordsAreSavedAsTheVersionBothSidesAgreedOnBefore) {
    CFilesList list;
    list.AddFileInfo({"edited", 1, 10, FileState::Synced});
    list.AddFileInfo({"failed", 2, 20, FileState::Synced});
    list.AddFileInfo({"copied", 3, 30, FileState::Synced});
    list.UpdateFileInfo({"edited", 4, 40, FileState::Unknown}, FileState::EncryptPending);
    // Pending again (a retry) does not forget the version agreed on before the first one.
    list.UpdateFileInfo({"edited", 5, 50, FileState::Unknown}, FileState::DecryptPending);
    list.UpdateFileInfo({"failed", 6, 60, FileState::Unknown}, FileState::EncryptPending);
    ASSERT_TRUE(list.SetFileState("failed", FileState::EncryptFailed));
    list.UpdateFileInfo({"copied", 7, 70, FileState::Unknown}, FileState::DecryptPending);
    ASSERT_TRUE(list.RecordAgreedVersion("copied", 7));
    list.UpdateFileInfo({"new", 8, 80, FileState::Unknown}, FileState::EncryptPending);
    // A conflict's copy: the version it replaces was backed up, and stands as the agreed one,
    // for a record that was Synced before and for one new to the list.
    list.AddFileInfo({"conflict", 9, 90, FileState::Synced});
    list.UpdateFileInfo({"conflict", 11, 110, FileState::Unknown}, FileState::EncryptPending);
    EXPECT_TRUE(list.NoteBackedUpVersion("conflict", 10, 100));
    list.UpdateFileInfo({"new conflict.encrypted", 12, 120, FileState::Unknown}, FileState::DecryptPending);
    EXPECT_TRUE(list.NoteBackedUpVersion("new conflict", 13, 130));
    // Only a copy still under way takes it.
    EXPECT_FALSE(list.NoteBackedUpVersion("copied", 14, 140));
    EXPECT_FALSE(list.NoteBackedUpVersion("failed", 14, 140));
    EXPECT_FALSE(list.NoteBackedUpVersion("absent", 14, 140));

    EXPECT_EQ(list.AgreedTime("edited"), std::optional<std::uint64_t>(1));
    EXPECT_EQ(list.AgreedTime("failed"), std::optional<std::uint64_t>(2));
    EXPECT_EQ(list.AgreedTime("copied"), std::optional<std::uint64_t>(7));
    EXPECT_EQ(list.AgreedTime("new"), std::nullopt);
    EXPECT_EQ(list.AgreedTime("conflict"), std::optional<std::uint64_t>(10));
    EXPECT_EQ(list.AgreedTime("new conflict"), std::optional<std::uint64_t>(13));
    ASSERT_TRUE(list.SaveList(5));
    const std::vector<CFileInfo> expected = {
        {"edited", 1, 10, FileState::Synced},
        {"failed", 2, 20, FileState::EncryptFailed},
        {"copied", 7, 70, FileState::Synced},
        {"conflict", 10, 100, FileState::Synced},
        {"new conflict.encrypted", 13, 130, FileState::Synced},
    };
    EXPECT_EQ(Loaded(5), expected);
}

// Copies finished after the last save are not forgotten by a run that ends without saving again
// (a kill): the journal beside the list holds them, and the next load takes them up.
TEST_F(ListFile, CopiesFinishedAfterTheLastSaveAreReadBackFromTheJournal) {
    {
        CFilesList list;
        ASSERT_FALSE(list.LoadList(6, nullptr));  // a new share: no list file yet
        list.AddFileInfo({"a", 1, 1, FileState::Synced});
        ASSERT_TRUE(list.SaveList(6));
        list.UpdateFileInfo({"a", 2, 2, FileState::Unknown}, FileState::EncryptPending);
        list.UpdateFileInfo({"b", 3, 3, FileState::Unknown}, FileState::DecryptPending);
        list.UpdateFileInfo({"c", 4, 4, FileState::Unknown}, FileState::DecryptPending);
        ASSERT_TRUE(list.RecordAgreedVersion("a", 2));
        ASSERT_TRUE(list.RecordAgreedVersion("b", 3));
        // "c" is still being copied when the run ends without a save.
    }
    const std::vector<CFileInfo> expected = {{"a", 2, 2, FileState::Synced}, {"b", 3, 3, FileState::Synced}};
    CFilesList loaded;
    ASSERT_TRUE(loaded.LoadList(6, nullptr));
    EXPECT_EQ(loaded.GetRecords(), expected);
    EXPECT_TRUE(loaded.IsChanged()) << "the next clean scan writes them into the list";
    // Loaded once more (a second kill before any save): still there.
    EXPECT_EQ(Loaded(6), expected);
    // Saved: the list holds them, and the journal that follows the new list is empty.
    ASSERT_TRUE(loaded.SaveList(6));
    std::vector<CFileInfo> listed;
    ASSERT_TRUE(CFilesList::ParseRecords(ReadFile(ListPath(6)), ListPath(6), nullptr, listed));
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(Loaded(6), expected);
}

// A conflict's backed-up version, noted while its copy waits, is read back from the journal by a run
// that ended before the copy did: the next scan meets that version as the agreed one (no second
// backup), for a record agreed on before and for one the list did not hold yet.
TEST_F(ListFile, ABackedUpVersionNotedAfterTheLastSaveIsReadBackFromTheJournal) {
    {
        CFilesList list;
        ASSERT_FALSE(list.LoadList(8, nullptr));
        list.AddFileInfo({"conflict", 1, 10, FileState::Synced});
        ASSERT_TRUE(list.SaveList(8));
        list.UpdateFileInfo({"conflict", 3, 30, FileState::Unknown}, FileState::EncryptPending);
        ASSERT_TRUE(list.NoteBackedUpVersion("conflict", 2, 20));
        list.UpdateFileInfo({"new.encrypted", 5, 50, FileState::Unknown}, FileState::DecryptPending);
        ASSERT_TRUE(list.NoteBackedUpVersion("new", 4, 40));
        // Both copies are still under way when the run ends without a save.
    }
    const std::vector<CFileInfo> expected = {{"conflict", 2, 20, FileState::Synced},
                                             {"new.encrypted", 4, 40, FileState::Synced}};
    EXPECT_EQ(Loaded(8), expected);
}

// A copy recorded while a save is under way is in neither the saved records nor the old journal's
// list: it is carried into the journal that follows the new list.
TEST_F(ListFile, ACopyRecordedDuringASaveIsKept) {
    CFilesList list;
    list.AddFileInfo({"a", 1, 1, FileState::Synced});
    list.UpdateFileInfo({"b", 2, 2, FileState::Unknown}, FileState::DecryptPending);
    ASSERT_TRUE(list.SaveList(8, [&] { return list.RecordAgreedVersion("b", 2); }));
    const std::vector<CFileInfo> expected = {{"a", 1, 1, FileState::Synced}, {"b", 2, 2, FileState::Synced}};
    EXPECT_EQ(Loaded(8), expected);
}

// A run killed between a copy's rename and its outcome: the copy counts as made only when the file it
// placed is found at its place (the copy may have been stopped before the rename).
TEST_F(ListFile, ACopyKilledBeforeItsOutcomeCountsOnlyWhenItsFileIsInPlace) {
    for (const bool inPlace : {true, false}) {
        ForgetList(4);
        {
            CFilesList list;
            ASSERT_NO_FATAL_FAILURE(StartPlacingA(list, 4));
            // A copy whose outcome was recorded needs no look at its place.
            list.UpdateFileInfo({"b.txt", 3, 3, FileState::Unknown}, FileState::EncryptPending);
            list.NotePlacing("b.txt", 3, JournalPlacement{true, "b.txt.encrypted", 7, 71});
            ASSERT_TRUE(list.RecordAgreedVersion("b.txt", 3));
        }
        std::vector<JournalPlacement> looked;
        CFilesList loaded;
        ASSERT_TRUE(loaded.LoadList(4, nullptr, [&](const JournalPlacement& p) {
            looked.push_back(p);
            return inPlace;
        }));
        ASSERT_EQ(looked.size(), 1u);
        EXPECT_EQ(looked[0].relative, "a.txt.encrypted");
        EXPECT_EQ(looked[0].inode, 70u);
        const std::uint64_t a = inPlace ? 2 : 1;
        const std::vector<CFileInfo> expected = {{"a.txt", a, a, FileState::Synced},
                                                 {"b.txt", 3, 3, FileState::Synced}};
        EXPECT_EQ(loaded.GetRecords(), expected) << "in place: " << inPlace;
    }
}

// A copy stopped by a newer copy of the same file after its rename, the newer one killed before its
// own rename: the first copy's file is in place and counts; the newer one's is not and does not.
TEST_F(ListFile, ACopyReplacedByANewerOneKilledBeforeItsRenameStillCounts) {
    {
        CFilesList list;
        list.AddFileInfo({"a.txt", 1, 1, FileState::Synced});
        ASSERT_TRUE(list.SaveList(5));
        list.UpdateFileInfo({"a.txt", 2, 2, FileState::Unknown}, FileState::EncryptPending);
        list.NotePlacing("a.txt", 2, JournalPlacement{true, "a.txt.encrypted", 7, 70});
        list.NotePlacing("a.txt", 2, JournalPlacement{true, "a.txt.encrypted", 7, 71});
    }
    CFilesList loaded;
    // The first copy's file (inode 70) is the one at the place.
    ASSERT_TRUE(loaded.LoadList(5, nullptr, [](const JournalPlacement& p) { return p.inode == 70; }));
    const std::vector<CFileInfo> expected = {{"a.txt", 2, 2, FileState::Synced}};
    EXPECT_EQ(loaded.GetRecords(), expected);
}

// A copy noted as about to be placed before one or more saves of the list, the run killed before its
// outcome: the note goes on into each journal that follows a new list, so the copy counts as it would
// without the saves; an outcome recorded later still wins, and a file no longer listed is not brought
// back.
TEST_F(ListFile, ACopyNotedBeforeASaveAndSettledAfterItCountsAcrossTheSave) {
    const struct {
        const char* what;
        int saves;
        bool removedBeforeTheSaves;
        bool outcomeAfterTheSaves;
        bool inPlace;
        std::uint64_t a;  // the version of "a.txt" loaded; 0: not listed
    } cases[] = {
        {"one save, the file in place", 1, false, false, true, 2},
        {"three saves, the file in place", 3, false, false, true, 2},
        {"one save, the file not in place", 1, false, false, false, 1},
        {"the outcome recorded after the save", 1, false, true, false, 2},
        {"the record removed before the save", 1, true, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetList(3);
        {
            CFilesList list;
            ASSERT_NO_FATAL_FAILURE(StartPlacingA(list, 3));
            if (c.removedBeforeTheSaves) {
                ASSERT_TRUE(list.RemoveFileInfo("a.txt"));
            }
            for (int save = 1; save <= c.saves; ++save) {
                // Another file's change: each save writes a new list and starts a new journal.
                list.UpdateFileInfo({"b.txt", 1u + save, 1u + save, FileState::Unknown}, FileState::Synced);
                ASSERT_TRUE(list.SaveList(3));
            }
            if (c.outcomeAfterTheSaves) {
                ASSERT_TRUE(list.RecordAgreedVersion("a.txt", 2));
            }
        }
        CFilesList loaded;
        ASSERT_TRUE(loaded.LoadList(3, nullptr, [&](const JournalPlacement& p) { return c.inPlace && p.inode == 70; }));
        std::vector<CFileInfo> expected;
        if (c.a != 0) expected.push_back({"a.txt", c.a, c.a, FileState::Synced});
        const std::uint64_t b = 1u + static_cast<std::uint64_t>(c.saves);
        expected.push_back({"b.txt", b, b, FileState::Synced});
        EXPECT_EQ(loaded.GetRecords(), expected);
    }
}

struct JournalDamage {
    const char* what;
    std::function<void(const std::string& journal, const std::string& list)> damage;
    std::size_t entriesKept;
};

// The list replaced by another save while its journal is left as a run ended before the journal's
// restart leaves it: its entries, then the note of the new list, whose inode is off by `inodeOff`.
void ReplaceListNotingIt(const std::string& journal, const std::string& list, std::uint64_t inodeOff) {
    const auto replaced = OutcomeJournal::IdentityOf(list);
    ASSERT_TRUE(replaced);
    const auto entries = OutcomeJournal::ReadEntries(journal, *replaced);
    CFilesList other;
    other.AddFileInfo({"z", 9, 9, FileState::Synced});
    ASSERT_TRUE(other.SaveList(9));
    OutcomeJournal old(journal);
    ASSERT_TRUE(old.Restart(*replaced, entries));
    auto next = *OutcomeJournal::IdentityOf(list);
    next.inode += inodeOff;
    ASSERT_TRUE(old.NoteReplacedBy(next));
}

// A journal is taken up only whole, for the list it follows and the boot it was written in.
TEST_F(ListFile, AJournalOfAnotherListOrBootOrCutShortIsNotTakenUpBeyondWhatIsWhole) {
    const JournalDamage cases[] = {
        {"intact", [](const std::string&, const std::string&) {}, 2},
        {"its last entry cut short by a kill",
         [](const std::string& journal, const std::string&) {
             ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(std::filesystem::file_size(journal) - 1)), 0);
         },
         1},
        {"an entry's bytes changed",
         [](const std::string& journal, const std::string&) {
             std::string bytes = ReadFile(journal);
             bytes[bytes.size() - 3] ^= 0x40;
             WriteFile(journal, bytes);
         },
         1},
        {"written in another boot",
         [](const std::string& journal, const std::string&) {
             std::string bytes = ReadFile(journal);
             bytes[10] ^= 0x01;  // a character of the boot identity
             WriteFile(journal, bytes);
         },
         0},
        {"of an earlier list (the list replaced after it)",
         [](const std::string& journal, const std::string&) {
             // The same records saved again make another list file.
             const std::string kept = ReadFile(journal);
             CFilesList other;
             other.AddFileInfo({"z", 9, 9, FileState::Synced});
             ASSERT_TRUE(other.SaveList(9));
             WriteFile(journal, kept);
         },
         0},
        {"of the list replaced, noting the list that replaced it (a run ended before the restart)",
         [](const std::string& journal, const std::string& list) { ReplaceListNotingIt(journal, list, 0); }, 2},
        {"of the list replaced, noting another list",
         [](const std::string& journal, const std::string& list) { ReplaceListNotingIt(journal, list, 1); }, 0},
    };
    for (const auto& c : cases) {
        ForgetList(9);
        {
            CFilesList list;
            list.AddFileInfo({"z", 9, 9, FileState::Synced});
            ASSERT_TRUE(list.SaveList(9));
            list.UpdateFileInfo({"x", 1, 1, FileState::Unknown}, FileState::DecryptPending);
            list.UpdateFileInfo({"y", 2, 2, FileState::Unknown}, FileState::DecryptPending);
            ASSERT_TRUE(list.RecordAgreedVersion("x", 1));
            ASSERT_TRUE(list.RecordAgreedVersion("y", 2));
        }
        c.damage(m_dir / "9.journal", ListPath(9));
        EXPECT_EQ(Loaded(9).size(), 1 + c.entriesKept) << c.what;
    }
}

// ---------------------------------------------------------------- concurrency

// Tasks set states while a scan adds and removes records: every operation takes the lock.
TEST(FileListConcurrency, StatesAndStructuralChangesInterleave) {
    CFilesList list;
    for (int i = 0; i < 200; ++i) list.AddFileInfo({"f" + std::to_string(i), 1, 1, FileState::Synced});
    std::atomic<bool> stop{false};
    std::vector<std::thread> tasks;
    for (int t = 0; t < 3; ++t) {
        tasks.emplace_back([&, t] {
            unsigned n = static_cast<unsigned>(t);
            while (!stop) {
                (void)list.SetFileState("f" + std::to_string(n++ % 200) + ".encrypted", FileState::EncryptPending);
                (void)list.FindFileInfo("f" + std::to_string(n % 200));
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        const std::string name = "f" + std::to_string(round % 200);
        ASSERT_TRUE(list.RemoveFileInfo(name));
        list.UpdateFileInfo({name, 2, 2, FileState::Unknown}, FileState::Synced);
        (void)list.GetRecords();
    }
    stop = true;
    for (auto& t : tasks) t.join();
    EXPECT_EQ(list.GetCount(), 200u);
}

// Only a file that is not there is an empty list. One that is there but cannot be read or parsed
// leaves a list that must never be saved over it, until a load succeeds.
TEST_F(ListFile, AListThatCouldNotBeReadIsNeverSavedOverTheFile) {
    const std::string good = CFilesList::SerializeRecords({CFileInfo("a.txt", 1, 2, FileState::Synced)});
    const struct {
        const char* what;
        std::string bytes;  // the file, or none ("" with an injected error)
        int openError;      // 0: none injected
        const char* problem;
    } cases[] = {
        {"damaged", good.substr(0, good.size() - 1), 0, "damaged"},
        {"no permission", good, EACCES, "Permission denied"},
        {"an I/O error", good, EIO, "Input/output error"},
        {"no descriptor left", good, EMFILE, "Too many open files"},
    };
    for (const auto& c : cases) {
        WriteFile(ListPath(4), c.bytes);
        if (c.openError != 0) platform::faults::FailOpensOf(ListPath(4), c.openError);
        CFilesList list;
        EXPECT_FALSE(list.LoadList(4, nullptr)) << c.what;
        platform::faults::Reset();
        EXPECT_TRUE(list.LoadFailed()) << c.what;
        EXPECT_EQ(list.LoadProblem(), c.problem) << c.what;
        EXPECT_TRUE(list.IsEmpty()) << c.what;
        list.AddFileInfo({"b.txt", 3, 4, FileState::Synced});
        EXPECT_FALSE(list.SaveList(4)) << c.what;
        EXPECT_EQ(ReadFile(ListPath(4)), c.bytes) << c.what;

        // Read again once it can be: saved as usual from then on.
        WriteFile(ListPath(4), good);
        EXPECT_TRUE(list.LoadList(4, nullptr)) << c.what;
        EXPECT_FALSE(list.LoadFailed()) << c.what;
        EXPECT_EQ(list.LoadProblem(), "") << c.what;
        list.AddFileInfo({"b.txt", 3, 4, FileState::Synced});
        EXPECT_TRUE(list.SaveList(4)) << c.what;
        EXPECT_NE(ReadFile(ListPath(4)), good) << c.what;
    }
    ::unlink(ListPath(4).c_str());
    CFilesList absent;
    EXPECT_FALSE(absent.LoadList(4, nullptr));
    EXPECT_FALSE(absent.LoadFailed());
    absent.AddFileInfo({"c.txt", 5, 6, FileState::Synced});
    EXPECT_TRUE(absent.SaveList(4));
}

}  // namespace
}  // namespace quorvane
