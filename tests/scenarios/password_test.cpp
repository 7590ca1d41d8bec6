// Passwords: files from another computer under another password (one prompt for all of them, or
// a cancelled prompt), and the re-encryption after a password change.
#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

class Passwords : public ScenarioTest {
  protected:
    const std::string m_otherPassword = "battery staple";

    void BuildThreeForeignFiles() {
        WritePairsList();
        for (const auto& name : {"a.txt", "sub/b.txt", "c.txt"})
            WriteExchange({std::string(name) + ".encrypted", std::string("content of ") + name, T(1)}, m_otherPassword);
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
        expected.errors.push_back("Cannot decrypt file " + ExchangePath(exchangeName));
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
// password; a file both sides agree on but without a record is only recorded.
TEST_F(Passwords, APasswordChangeScanEncryptsAgreeingFilesAgain) {
    State initial;
    initial.Synced("a.txt", "alpha", T(1)).Synced("sub/b.txt", "beta", T(2));
    initial.working.push_back({"c.txt", "gamma", T(3)});
    initial.exchange.push_back({"c.txt.encrypted", "gamma", T(3)});
    Build(initial);
    StartEngine();
    const std::string newPassword = "new and long";
    ASSERT_TRUE(CurrentPairService()->SetNewPassword(kShare, newPassword));
    SubmitScan(ScanNewPassword);
    Settle();

    m_password = newPassword;
    State expected;
    expected.Synced("a.txt", "alpha", T(1)).Synced("sub/b.txt", "beta", T(2));
    expected.working.push_back({"c.txt", "gamma", T(3)});
    expected.exchange.push_back({"c.txt.encrypted", "<encrypted with another password>", T(3)});
    expected.records.push_back({"c.txt", T(3), FileState::Synced});
    ExpectState(expected);
    EXPECT_EQ(StoredPassword(), newPassword);
}

}  // namespace
}  // namespace quorvane::scenario
