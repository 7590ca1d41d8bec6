// What the scan meets in the folders beyond ordinary files: foreign files in the exchange folder,
// a folder of the share that goes away, names that are not UTF-8, symbolic links.
#include <sys/stat.h>

#include <cstdio>

#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

class Folders : public ScenarioTest {
  protected:
    // A sink that records the texts of all messages shown (information included).
    std::shared_ptr<TestSink> RecordingSink() {
        auto sink = std::make_shared<TestSink>();
        sink->onMessage = [this](const CMessage& message) {
            std::lock_guard lock(m_shownMutex);
            m_shown.push_back(message.Text());
        };
        GetMessageService().SetMessageSink(sink);
        return sink;
    }
    bool WasShown(const std::string& pattern) {
        std::lock_guard lock(m_shownMutex);
        return std::any_of(m_shown.begin(), m_shown.end(), [&](const std::string& t) { return GlobMatch(pattern, t); });
    }

    std::string NotEncrypted(const std::string& name) const {
        return "Echange Folder contains NOT encrypted file: '" + m_exchange + "/" + name + "'. Please remove it!";
    }

    std::mutex m_shownMutex;
    std::vector<std::string> m_shown;
};

TEST_F(Folders, AFileWithoutTheExchangeSuffixIsReportedAndLeftAlone) {
    State initial;
    initial.exchange = {
        {"notes.txt", "plain words", T(1)}, {"sub/more.txt", "more", T(1)}, {"a.txt.encrypted", "alpha", T(2)}};
    Run(initial, ScanFull);

    State expected;
    expected.SyncedFromExchange("a.txt", "alpha", T(2));
    expected.exchange.push_back({"notes.txt", "plain words", T(1)});
    expected.exchange.push_back({"sub/more.txt", "more", T(1)});
    expected.errors = {NotEncrypted("notes.txt"), NotEncrypted("sub/more.txt")};
    ExpectState(expected);
}

TEST_F(Folders, AFileNamedLikeAnExchangeFolderPassesTheFilter) {
    State initial;
    initial.exchange = {{"x.exchange", "raw bytes", T(1)}};
    Run(initial, ScanFull);

    // Not reported as a foreign file and not deleted; as an exchange name without its working
    // counterpart it cannot be decrypted, which is told, and nothing reaches the working folder.
    const State actual = Capture();
    EXPECT_EQ(std::count(actual.errors.begin(), actual.errors.end(), NotEncrypted("x.exchange")), 0) << Render(actual);
    EXPECT_TRUE(testing::FileExists(ExchangePath("x.exchange")));
    EXPECT_EQ(ReadFile(ExchangePath("x.exchange")), "raw bytes");
    EXPECT_TRUE(actual.working.empty()) << Render(actual);
}

// A folder deleted (or renamed away) on one side: its files are deleted on the other, and the
// folders that leaves empty go too; a folder still holding anything stays, and so do both roots.
TEST_F(Folders, FoldersADeletionEmptiesGoWithIt) {
    State initial;
    initial.Synced("gone/a.txt", "a", T(1)).Synced("gone/deeper/b.txt", "b", T(1));
    initial.Synced("kept/c.txt", "c", T(1)).Synced("kept/d.txt", "d", T(1));
    initial.Synced("cloud gone/e.txt", "e", T(1)).Synced("foreign/f.txt", "f", T(1));
    // The user deleted gone/ and kept/c.txt; the cloud took away cloud gone/ and foreign/f.txt.
    std::erase_if(initial.working,
                  [](const FileItem& f) { return f.name.starts_with("gone/") || f.name == "kept/c.txt"; });
    std::erase_if(initial.exchange, [](const FileItem& f) {
        return f.name.starts_with("cloud gone/") || f.name == "foreign/f.txt.encrypted";
    });
    initial.exchange.push_back({"foreign/notes", "not ours", T(1)});  // reported, never deleted
    Build(initial);
    ASSERT_TRUE(platform::CreateFolders(WorkingPath("foreign/empty of its own")));
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    for (const char* name : {"gone", "cloud gone"}) {
        EXPECT_FALSE(testing::FileExists(WorkingPath(name))) << name;
        EXPECT_FALSE(testing::FileExists(ExchangePath(name))) << name;
    }
    EXPECT_TRUE(testing::FileExists(ExchangePath("kept/d.txt.encrypted")));
    EXPECT_TRUE(testing::FileExists(ExchangePath("foreign/notes")));
    EXPECT_TRUE(platform::IsDirectory(WorkingPath("foreign/empty of its own")));
    EXPECT_TRUE(platform::IsDirectory(m_working) && platform::IsDirectory(m_exchange));
    State expected;
    expected.Synced("kept/d.txt", "d", T(1));
    expected.exchange.push_back({"foreign/notes", "not ours", T(1)});
    expected.errors = {NotEncrypted("foreign/notes")};
    ExpectState(expected);
}

// Before a scan, the exchange folder goes away (an unmounted disk, a renamed cloud folder): the
// share is suspended and nothing of the working folder is taken for deleted; once the folder is
// back, the share resumes and catches up.
TEST_F(Folders, ExchangeFolderGoneBeforeAScanSuspendsTheShareUntilItIsBack) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1)).Synced("sub/b.txt", "beta", T(2));
    initial.working.push_back({"c.txt", "new", T(3)});
    Build(initial);
    RecordingSink();
    auto options = Options();
    options.runnerTimings.wait = 20ms;  // the availability sweep runs on every wake
    StartEngine(options);
    auto pair = GetPair();

    const std::string away = m_root / "moved-away";
    ASSERT_EQ(std::rename(m_exchange.c_str(), away.c_str()), 0);
    SubmitScan(ScanFull);
    ASSERT_TRUE(WaitFor([&] { return pair->m_suspended.load(); }));
    Settle();
    State suspended = initial;
    suspended.exchange.clear();
    ExpectState(suspended);
    EXPECT_TRUE(WasShown("Synchronization for the folder \"Docs\" has been suspended*"));

    ASSERT_EQ(std::rename(away.c_str(), m_exchange.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return !pair->m_suspended.load(); }));
    Settle();
    EXPECT_TRUE(WasShown("Synchronization for the folder \"Docs\" has been restored."));
    ExpectState(State().Synced("a.txt", "alpha", T(1)).Synced("sub/b.txt", "beta", T(2)).Synced("c.txt", "new", T(3)));
}

// The exchange folder goes away after the scan has read both trees and before it acts: every
// decision first checks the share, so the deletion and the copy it had found are not carried out
// against a folder that is gone.
TEST_F(Folders, ExchangeFolderGoneMidScanSuspendsTheShareAndDeletesNothing) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1)).Synced("b.txt", "beta", T(2));
    initial.exchange.erase(initial.exchange.begin() + 1);  // b.txt was deleted on another computer
    initial.working.push_back({"c.txt", "new", T(3)});
    initial.exchange.push_back({"notes.txt", "foreign", T(4)});
    Build(initial);

    const std::string away = m_root / "moved-away";
    auto sink = RecordingSink();
    std::atomic<bool> moved{false};
    auto record = sink->onMessage;
    sink->onMessage = [&, record](const CMessage& message) {
        record(message);
        // Posted by the scan between reading the trees and deciding.
        if (message.Text().find("NOT encrypted") != std::string::npos && !moved.exchange(true)) {
            EXPECT_EQ(std::rename(m_exchange.c_str(), away.c_str()), 0);
        }
    };
    auto options = Options();
    options.runnerTimings.wait = 20ms;
    StartEngine(options);
    auto pair = GetPair();
    SubmitScan(ScanFull);
    ASSERT_TRUE(WaitFor([&] { return pair->m_suspended.load(); }));
    Settle();
    ASSERT_TRUE(moved);
    EXPECT_TRUE(testing::FileExists(WorkingPath("b.txt"))) << "a deletion was carried out for a folder that is gone";
    EXPECT_FALSE(testing::FileExists(m_exchange)) << "a copy recreated the missing exchange folder";
    State suspended;
    suspended.working = initial.working;
    suspended.records = initial.records;
    suspended.errors = {NotEncrypted("notes.txt")};
    ExpectState(suspended);

    ASSERT_EQ(std::rename(away.c_str(), m_exchange.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return !pair->m_suspended.load(); }));
    Settle();
    State expected;
    expected.Synced("a.txt", "alpha", T(1)).Synced("c.txt", "new", T(3));
    expected.exchange.push_back({"notes.txt", "foreign", T(4)});
    expected.errors = {NotEncrypted("notes.txt")};
    ExpectState(expected);
}

// Something that is no file at the name of a file's encrypted copy in the exchange folder (a folder,
// empty or not, a pipe): listed once as an error and left alone, with what lies below it; nothing of
// it reaches the working folder, and the working file of that name is neither deleted nor copied.
struct NonFileCase {
    std::string name;
    State initial;
    std::function<void(const std::string& exchange)> make;
    State expected;  // the errors are filled in by the test
};

std::ostream& operator<<(std::ostream& out, const NonFileCase& c) { return out << c.name; }

class NonFileAtAnEncryptedName : public Folders, public ::testing::WithParamInterface<NonFileCase> {};

std::vector<NonFileCase> NonFileCases() {
    const auto folder = [](const std::string& exchange) {
        ASSERT_EQ(::mkdir((exchange + "/x.encrypted").c_str(), 0755), 0);
    };
    State synced = State().Synced("x", "mine", T(1)).Synced("other.txt", "other", T(2));
    State syncedWithoutCopy = synced;
    syncedWithoutCopy.exchange.erase(syncedWithoutCopy.exchange.begin());  // "x.encrypted" is no file now
    State inside = State().Synced("other.txt", "other", T(2));
    inside.exchange.push_back({"x.encrypted/inner.txt.encrypted", "inner", T(3)});
    return {
        {"AnEmptyFolder", State().Synced("other.txt", "other", T(2)), folder,
         State().Synced("other.txt", "other", T(2))},
        {"AFolderHoldingAnEncryptedFile", inside, [](const std::string&) {}, inside},
        {"AFolderWhereASynchronisedFileWas", syncedWithoutCopy, folder, syncedWithoutCopy},
        {"APipeWhereASynchronisedFileWas", syncedWithoutCopy,
         [](const std::string& exchange) { ASSERT_EQ(::mkfifo((exchange + "/x.encrypted").c_str(), 0600), 0); },
         syncedWithoutCopy},
    };
}

TEST_P(NonFileAtAnEncryptedName, IsReportedOnceAndLeftAlone) {
    const NonFileCase& c = GetParam();
    Build(c.initial);
    c.make(m_exchange);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();
    SubmitScan(ScanOnChange);  // a second scan lists it no second time
    Settle();

    State expected = c.expected;
    expected.errors = {NotEncrypted("x.encrypted")};
    ExpectState(expected);
    const State actual = Capture();
    ASSERT_TRUE(actual.folders);
    EXPECT_EQ(actual.folders->working, std::vector<std::string>{}) << Render(actual);
    EXPECT_TRUE(platform::PathExists(ExchangePath("x.encrypted")));
}

INSTANTIATE_TEST_SUITE_P(Folders, NonFileAtAnEncryptedName, ::testing::ValuesIn(NonFileCases()),
                         [](const ::testing::TestParamInfo<NonFileCase>& row) { return row.param.name; });

TEST_F(Folders, ANameThatIsNotUtf8IsReportedAndLeftAlone) {
    State initial;
    initial.working = {{"bad\xff.txt", "latin-1 name", T(1)}, {"good.txt", "fine", T(2)}};
    initial.exchange = {{"cloud\xfe.txt.encrypted", "from afar", T(3)}};
    Run(initial, ScanFull);

    State expected;
    expected.Synced("good.txt", "fine", T(2));
    expected.working.push_back({"bad\xff.txt", "latin-1 name", T(1)});
    expected.exchange.push_back({"cloud\xfe.txt.encrypted", "from afar", T(3)});
    expected.errors = {"File name is not valid UTF-8: " + m_working + "/bad\\xFF.txt",
                       "File name is not valid UTF-8: " + m_exchange + "/cloud\\xFE.txt.encrypted"};
    ExpectState(expected);
}

TEST_F(Folders, SymbolicLinksInTheWorkingFolderAreNeitherFollowedNorCopied) {
    const std::string outside = m_root / "outside";
    testing::WriteFile(outside + "/secret.txt", "not part of the share");
    State initial;
    initial.working = {{"real.txt", "real", T(1)}};
    Build(initial);
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), WorkingPath("file-link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), WorkingPath("folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", WorkingPath("dangling").c_str()), 0);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    State expected;
    expected.Synced("real.txt", "real", T(1));
    expected.working.push_back({"file-link.txt", "symlink -> " + outside + "/secret.txt", 0});
    expected.working.push_back({"folder-link", "symlink -> " + outside, 0});
    expected.working.push_back({"dangling", "symlink -> /nowhere", 0});
    ExpectState(expected);
    EXPECT_EQ(ReadFile(outside + "/secret.txt"), "not part of the share");
}

// A file from the cloud whose working name is taken by a symbolic link: the link is not written
// through or replaced, the file is reported as not decrypted, and the share does not keep trying.
TEST_F(Folders, ALinkInTheWayOfADecryptionIsNotReplaced) {
    const std::string outside = m_root / "outside";
    testing::WriteFile(outside + "/target.txt", "link target");
    State initial;
    initial.exchange = {{"a.txt.encrypted", "from the cloud", T(1)}};
    Build(initial);
    ASSERT_EQ(::symlink((outside + "/target.txt").c_str(), WorkingPath("a.txt").c_str()), 0);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    State expected;
    expected.working = {{"a.txt", "symlink -> " + outside + "/target.txt", 0}};
    expected.exchange = {{"a.txt.encrypted", "from the cloud", T(1)}};
    expected.records = {{"a.txt.encrypted", T(1), FileState::DecryptFailed}};
    expected.errors = {"Cannot decrypt file " + m_exchange +
                       "/a.txt.encrypted: something that is not a file stands at its place in the working folder"};
    ExpectState(expected);
    EXPECT_EQ(ReadFile(outside + "/target.txt"), "link target");
}

}  // namespace
}  // namespace quorvane::scenario
