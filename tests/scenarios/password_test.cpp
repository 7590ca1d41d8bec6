// Passwords: files from another computer under another password (one prompt for all of them, or
// a cancelled prompt), and the re-encryption after a password change, also one that is owed.
#include <algorithm>
#include <ctime>

#include "platform/fault_injection.h"
#include "platform/file_time.h"
#include "scenario_fixture.h"
#include "shares/share_roots.h"
#include "sync/share_actions.h"

namespace quorvane::scenario {
namespace {

class Passwords : public ScenarioTest {
  protected:
    void TearDown() override {
        platform::faults::Reset();
        ScenarioTest::TearDown();
    }

    const std::string m_otherPassword = "battery staple";

    void BuildThreeForeignFiles() {
        WritePairsList();
        for (const auto& name : {"a.txt", "sub/b.txt", "c.txt"})
            WriteExchange({std::string(name) + ".encrypted", std::string("content of ") + name, T(1)}, m_otherPassword);
    }

    static std::uint64_t NowTicks() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return platform::ToFileTime(now);
    }

    // The pairs list holds `password` while the exchange files stay under the old one, and the
    // share's state says that a re-encryption is owed: a change that did not get to run.
    void ChangeStoredPasswordOwingReencryption(const std::string& password) {
        const std::string old = m_password;
        m_password = password;
        WritePairsList();
        m_password = old;
        CShareRootsStore roots(*CShareRootsStore::DefaultPath());
        ShareRoots owed;
        owed.reencryptionOwed = true;
        // The folders as they are: the start has nothing else to write into the state file.
        owed.working.identity = ReadFolderIdentity(m_working);
        owed.exchange.identity = ReadFolderIdentity(m_exchange);
        roots.Set(kShare, owed);
        ASSERT_TRUE(roots.Save());
    }

    static bool OwedInStateFile() {
        CShareRootsStore roots(*CShareRootsStore::DefaultPath());
        (void)roots.Load();
        const auto remembered = roots.Get(kShare);
        return remembered && remembered->reencryptionOwed;
    }

    // Each file's working copy, exchange copy and record carry one time, new since `started`.
    void ExpectOneNewTimePerFile(const std::vector<std::string>& names, std::uint64_t started) {
        const State actual = Capture();
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            const auto find = [](const auto& items, const std::string& wanted) {
                const auto it =
                    std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.name == wanted; });
                return it == items.end() ? std::uint64_t{0} : it->time;
            };
            const std::uint64_t working = find(actual.working, name);
            EXPECT_GE(working, started - started % 20000000ULL) << Render(actual);
            EXPECT_EQ(find(actual.exchange, name + ".encrypted"), working) << Render(actual);
            EXPECT_EQ(find(actual.records, name), working) << Render(actual);
        }
    }

    std::string StoredPassword() {
        auto path = CPairsList::GetFileName();
        auto records = CPairsList::ParseRecords(ReadFile(*path), *path, nullptr);
        if (!records || records->size() != 1) return "<no single pair stored>";
        return (*records)[0].password;
    }
};

TEST_F(Passwords, ThreeFilesUnderAnotherPasswordAskOnceAndAreAllDecrypted) {
    BuildThreeForeignFiles();
    auto sink = std::make_shared<TestSink>();
    sink->answer = m_otherPassword;
    GetMessageService().SetMessageSink(sink);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    EXPECT_EQ(sink->prompts.load(), 1);
    EXPECT_EQ(StoredPassword(), m_otherPassword);
    EXPECT_EQ(GetPair()->GetPassword(), m_otherPassword);
    m_password = m_otherPassword;
    ExpectState(State()
                    .SyncedFromExchange("a.txt", "content of a.txt", T(1))
                    .SyncedFromExchange("sub/b.txt", "content of sub/b.txt", T(1))
                    .SyncedFromExchange("c.txt", "content of c.txt", T(1)));
}

TEST_F(Passwords, ACancelledPromptLeavesEachFileFailedAndListed) {
    BuildThreeForeignFiles();
    auto sink = std::make_shared<TestSink>();  // answers every prompt with "cancel"
    GetMessageService().SetMessageSink(sink);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    // One question for the share: the files that waited for it and those that fail after it are
    // listed alike, without a question of their own.
    EXPECT_EQ(sink->prompts.load(), 1);
    EXPECT_EQ(StoredPassword(), m_password);
    State expected;
    for (const auto& name : {"a.txt", "sub/b.txt", "c.txt"}) {
        const std::string exchangeName = std::string(name) + ".encrypted";
        expected.exchange.push_back({exchangeName, "<encrypted with another password>", T(1)});
        expected.records.push_back({exchangeName, T(1), FileState::DecryptFailed});
        expected.errors.push_back("Cannot decrypt file " + ExchangePath(exchangeName) +
                                  ": it came with another password than the share's");
    }
    ExpectState(expected);
}

TEST_F(Passwords, WithoutAMessageSinkTheFilesFailWithoutAsking) {
    BuildThreeForeignFiles();
    StartEngine();
    SubmitScan(ScanFull);
    Settle();
    const State actual = Capture();
    EXPECT_EQ(actual.errors.size(), 3u) << Render(actual);
    EXPECT_TRUE(actual.working.empty()) << Render(actual);
}

// After a password change every file whose three times agree is encrypted again with the new
// password, and both of its sides move to one new time, recorded as synced: new bytes of the same
// size and time would look unchanged to a cloud client that compares the two. A file both sides
// agree on but without a record is only recorded.
TEST_F(Passwords, APasswordChangeScanEncryptsAgreeingFilesAgainUnderANewTime) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1)).Synced("sub/b.txt", "beta", T(2));
    initial.working.push_back({"c.txt", "gamma", T(3)});
    initial.exchange.push_back({"c.txt.encrypted", "gamma", T(3)});
    Build(initial);
    StartEngine();
    const std::string newPassword = "new and long";
    ASSERT_TRUE(CurrentPairService()->SetNewPassword(kShare, newPassword));
    const std::uint64_t started = NowTicks();
    SubmitScan(ScanNewPassword);
    Settle();

    m_password = newPassword;
    State expected;
    expected.Synced("a.txt", "alpha", kAnyTime).Synced("sub/b.txt", "beta", kAnyTime);
    expected.working.push_back({"c.txt", "gamma", T(3)});
    expected.exchange.push_back({"c.txt.encrypted", "<encrypted with another password>", T(3)});
    expected.records.push_back({"c.txt", T(3), FileState::Synced});
    ExpectState(expected);
    ExpectOneNewTimePerFile({"a.txt", "sub/b.txt"}, started);
    EXPECT_EQ(StoredPassword(), newPassword);
}

// A password change that could not run (the share was suspended, or the program ended first) is
// remembered in the share's state: the next scan of the share, whatever asked for it, encrypts the
// files anew, and only then is nothing owed any more.
TEST_F(Passwords, AnOwedReencryptionIsMadeByTheNextScanOfAnyKind) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1)).Synced("sub/b.txt", "beta", T(2));
    Build(initial);
    const std::string newPassword = "new and long";
    ChangeStoredPasswordOwingReencryption(newPassword);
    StartEngine();
    const std::uint64_t started = NowTicks();
    SubmitScan(ScanOnChange);
    Settle();

    m_password = newPassword;
    ExpectState(State().Synced("a.txt", "alpha", kAnyTime).Synced("sub/b.txt", "beta", kAnyTime));
    ExpectOneNewTimePerFile({"a.txt", "sub/b.txt"}, started);
    EXPECT_FALSE(OwedInStateFile());
}

// An encryption that fails leaves the re-encryption owed. Ordinary scans do not start it over (a
// file that keeps failing would have every change encrypt the whole share again); a full scan does.
TEST_F(Passwords, AFailedReencryptionStaysOwedUntilAFullScanMakesIt) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1));
    Build(initial);
    const std::string newPassword = "new and long";
    ChangeStoredPasswordOwingReencryption(newPassword);
    // The first write stores the share's password code page (the share has none stored yet), the
    // second is the journal the list starts when it is loaded; the encryption's fails.
    platform::faults::FailWritesAfter(2);
    StartEngine();
    SubmitScan(ScanOnChange);
    ASSERT_TRUE(WaitFor([] { return platform::faults::FailedWrites() >= 1; }));
    platform::faults::Reset();
    Settle();
    EXPECT_TRUE(OwedInStateFile());
    SubmitScan(ScanOnChange);
    Settle();
    EXPECT_TRUE(OwedInStateFile());
    const State failed = Capture();
    ASSERT_EQ(failed.exchange.size(), 1u) << Render(failed);
    EXPECT_EQ(failed.exchange[0].content, "alpha") << "still under the old password\n" << Render(failed);

    SubmitScan(ScanFull);
    Settle();
    m_password = newPassword;
    ExpectState(State().Synced("a.txt", "alpha", kAnyTime));
    EXPECT_FALSE(OwedInStateFile());
}

// A password change that cannot save what it must keeps the old password and says which file
// failed: the state (where the owed re-encryption is remembered) is written first, then the list.
TEST_F(Passwords, AChangeThatCannotBeSavedKeepsTheOldPasswordAndSaysWhatFailed) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1));
    Build(initial);
    StartEngine();
    Settle();
    const std::string newPassword = "new and long";
    std::vector<PasswordChangeResult> results;
    for (std::int64_t writes = 0; writes < 64; ++writes) {
        platform::faults::FailWritesAfter(writes);
        const PasswordChangeResult result = ChangeSharePassword(kShare, newPassword);
        platform::faults::Reset();
        results.push_back(result);
        if (result == PasswordChangeResult::Changed) break;
        SCOPED_TRACE(writes);
        EXPECT_EQ(GetPair()->GetPassword(), m_password);
        // A list that cannot be saved may leave a re-encryption owed (the disk refuses its undoing
        // too): owed with the old password, it only encrypts the files anew.
        if (result == PasswordChangeResult::StateNotSaved) {
            EXPECT_FALSE(OwedInStateFile());
        }
    }
    ASSERT_EQ(results.back(), PasswordChangeResult::Changed);
    EXPECT_EQ(results.front(), PasswordChangeResult::StateNotSaved);
    EXPECT_NE(std::find(results.begin(), results.end(), PasswordChangeResult::ListNotSaved), results.end());
    Settle();
    m_password = newPassword;
    ExpectState(State().Synced("a.txt", "alpha", kAnyTime));
}

}  // namespace
}  // namespace quorvane::scenario
