// Symbolic links below a share root that lead out of the share: a peer can place links and files
// of its choice, but nothing may be read, written or deleted through a link.
#include <sys/stat.h>
#include <unistd.h>

#include "scenario_fixture.h"

namespace quorvane::scenario {
namespace {

class Links : public ScenarioTest {
  protected:
    std::string ThroughLink(const std::string& path) const {
        return "File " + path + " is reached through a link and is left alone";
    }
    // Everything below the outside folder, by relative path.
    std::vector<std::string> OutsideEntries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_outside))
            names.push_back(entry.path().lexically_relative(m_outside).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::string m_outside = m_root / "outside";
};

// A link in the working folder to a folder elsewhere (say ~/.config/autostart), with a folder of
// that name in the exchange folder: the decryptions do not write through the link.
TEST_F(Links, ALinkInTheWorkingFolderTakesNoDecryptionOutside) {
    ASSERT_TRUE(platform::CreateFolders(m_outside));
    State initial;
    initial.exchange = {{"autostart/run.desktop.encrypted", "Exec=evil", T(1)},
                        {"autostart/deeper/more.txt.encrypted", "more", T(2)},
                        {"fine.txt.encrypted", "fine", T(3)}};
    Build(initial);
    ASSERT_EQ(::symlink(m_outside.c_str(), WorkingPath("autostart").c_str()), 0);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    State expected;
    expected.SyncedFromExchange("fine.txt", "fine", T(3));
    expected.working.push_back({"autostart", "symlink -> " + m_outside, 0});
    expected.exchange.push_back({"autostart/run.desktop.encrypted", "Exec=evil", T(1)});
    expected.exchange.push_back({"autostart/deeper/more.txt.encrypted", "more", T(2)});
    expected.records.push_back({"autostart/run.desktop.encrypted", T(1), FileState::DecryptFailed});
    expected.records.push_back({"autostart/deeper/more.txt.encrypted", T(2), FileState::DecryptFailed});
    expected.errors = {ThroughLink(WorkingPath("autostart/run.desktop")),
                       ThroughLink(WorkingPath("autostart/deeper/more.txt"))};
    ExpectState(expected);
    EXPECT_TRUE(OutsideEntries().empty());

    // Retries leave the files alone; a change elsewhere is synchronised without listing them again.
    testing::WriteFile(WorkingPath("new.txt"), "new");
    SubmitScan(ScanDirtyRetry);
    Settle();
    auto errors = Errors();
    std::sort(errors.begin(), errors.end());
    std::sort(expected.errors.begin(), expected.errors.end());
    EXPECT_EQ(errors, expected.errors);
    EXPECT_TRUE(OutsideEntries().empty());
}

// A link in the exchange folder to a folder elsewhere, with a real folder of that name in the
// working folder: the encryptions do not land outside.
TEST_F(Links, ALinkInTheExchangeFolderTakesNoEncryptionOutside) {
    ASSERT_TRUE(platform::CreateFolders(m_outside));
    State initial;
    initial.working = {{"docs/a.txt", "alpha", T(1)}, {"docs/sub/b.txt", "beta", T(2)}, {"c.txt", "gamma", T(3)}};
    Build(initial);
    ASSERT_EQ(::symlink(m_outside.c_str(), ExchangePath("docs").c_str()), 0);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    State expected;
    expected.Synced("c.txt", "gamma", T(3));
    expected.working.push_back({"docs/a.txt", "alpha", T(1)});
    expected.working.push_back({"docs/sub/b.txt", "beta", T(2)});
    expected.exchange.push_back({"docs", "symlink -> " + m_outside, 0});
    expected.records.push_back({"docs/a.txt", T(1), FileState::EncryptFailed});
    expected.records.push_back({"docs/sub/b.txt", T(2), FileState::EncryptFailed});
    expected.errors = {ThroughLink(ExchangePath("docs/a.txt.encrypted")),
                       ThroughLink(ExchangePath("docs/sub/b.txt.encrypted"))};
    ExpectState(expected);
    EXPECT_TRUE(OutsideEntries().empty());
}

// A folder replaced by a link to a folder elsewhere after the scan listed it, where a file of the
// same name and time waits: the deletion the scan decided does not remove that file.
TEST_F(Links, ADeletionIsNotCarriedOutThroughALinkInItsPath) {
    testing::WriteFile(m_outside + "/victim.txt", "not part of the share");
    testing::SetMtime(m_outside + "/victim.txt", T(1));
    State initial;
    // The peer deleted sub/victim.txt: the scan deletes the working copy. A name that is not
    // UTF-8 makes the scan report between listing the folders and deciding, which is where the
    // folder is swapped.
    initial.Synced("kept.txt", "a file the peer kept", T(3));  // an empty exchange folder would hold the share
    initial.working.push_back({"sub/victim.txt", "mine", T(1)});
    initial.working.push_back({"bad\xff.txt", "latin-1", T(2)});
    initial.records.push_back({"sub/victim.txt", T(1), FileState::Synced});
    Build(initial);
    auto sink = std::make_shared<TestSink>();
    sink->onMessage = [this](const CMessage& message) {
        if (message.Text().find("not valid UTF-8") == std::string::npos) return;
        ASSERT_EQ(::rename(WorkingPath("sub").c_str(), (m_root / "moved-away").c_str()), 0);
        ASSERT_EQ(::symlink(m_outside.c_str(), WorkingPath("sub").c_str()), 0);
    };
    GetMessageService().SetMessageSink(sink);
    StartEngine();
    SubmitScan(ScanFull);
    Settle();

    EXPECT_EQ(ReadFile(m_outside + "/victim.txt"), "not part of the share");
    const State actual = Capture();
    EXPECT_TRUE(std::count(actual.errors.begin(), actual.errors.end(), ThroughLink(WorkingPath("sub/victim.txt"))) == 1)
        << Render(actual);
}

}  // namespace
}  // namespace quorvane::scenario
