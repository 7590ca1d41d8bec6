/*
 * Checks the service that lists errors, passes messages on to the user interface and chooses the
 * state of the tray icon. A recording sink stands in for both interfaces, so each test posts,
 * removes or pauses and then compares the service's list with what the sink received. Sinks are
 * optional and can be registered late, which some tests use to keep earlier events out of the
 * record.
 */
#include "ui/message_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// One object plays both sinks. The overrides lock because messages are also posted from several
// threads at once; the tests read the vectors directly, after those threads have been joined.
class RecordingSink : public IShowMessage, public IChangeTrayIcon {
  public:
    void ShowMessage(MessagePtr message) override {
        std::lock_guard lock(m_mutex);
        shown.push_back(std::move(message));
    }
    bool AskPassword(const std::string&, std::string&, std::size_t) override { return false; }
    void UpdateErrorsMenu() override {
        std::lock_guard lock(m_mutex);
        ++menuUpdates;
    }
    void ChangeTrayIcon(TrayState state) override {
        std::lock_guard lock(m_mutex);
        tray.push_back(state);
    }
    std::mutex m_mutex;
    std::vector<MessagePtr> shown;
    std::vector<TrayState> tray;
    int menuUpdates = 0;
};

class MessageServiceTest : public ::testing::Test {
  protected:
    // Not done in the fixture's setup, so a test can post first and record only what follows.
    void Register() {
        service.SetMessageSink(sink);
        service.SetTrayIconSink(sink);
    }
    CMessageService service;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(MessageServiceTest, ErrorIsListedShownAndSwitchesTheTray) {
    Register();
    service.PostUserMessage(3, MessageError, "Cannot encrypt file %s", std::string("/w/a.txt"));
    ASSERT_EQ(service.MessageCount(), 1u);
    EXPECT_EQ(service.Messages()[0]->Text(), "Cannot encrypt file /w/a.txt");
    EXPECT_EQ(service.Messages()[0]->ShareId(), 3);
    EXPECT_EQ(service.Messages()[0]->ShowTimeMs(), 5000);
    ASSERT_EQ(sink->shown.size(), 1u);
    // Compares pointers, not texts: a copy with the same wording would fail.
    EXPECT_EQ(sink->shown[0], service.Messages()[0]) << "the sink and the list share one message";
    EXPECT_EQ(sink->tray, std::vector<TrayState>{TrayErrors});
    EXPECT_EQ(sink->menuUpdates, 1);
}

// Information reaches the sink but neither enters the list nor changes the tray.
TEST_F(MessageServiceTest, InformationIsShownButNeverListed) {
    Register();
    service.PostUserMessage(0, MessageInformation, "Synchronization for the folder \"%s\" has been restored.",
                            std::string("Plans"));
    EXPECT_EQ(service.MessageCount(), 0u);
    ASSERT_EQ(sink->shown.size(), 1u);
    EXPECT_EQ(sink->shown[0]->Text(), "Synchronization for the folder \"Plans\" has been restored.");
    EXPECT_TRUE(sink->tray.empty());
}

TEST_F(MessageServiceTest, WithoutSinksErrorsAreStillListed) {
    service.PostUserMessage(1, MessageError, "x");
    service.PostUserMessage(1, MessageInformation, "y");
    EXPECT_EQ(service.MessageCount(), 1u);
}

// PostUserMessage does not look for duplicates; PostTextOnce, tested next, does.
TEST_F(MessageServiceTest, SameErrorTwiceIsListedTwice) {
    service.PostUserMessage(1, MessageError, "same");
    service.PostUserMessage(1, MessageError, "same");
    EXPECT_EQ(service.MessageCount(), 2u);
}

// Two tasks that fail on the same file at the same moment report it once, to the list and the sink.
TEST_F(MessageServiceTest, AMessagePostedOnceFromManyThreadsAtOnceIsListedAndShownOnce) {
    Register();
    for (int round = 0; round < 50; ++round) {
        const std::string text = "Cannot decrypt file /e/" + std::to_string(round) + ".encrypted";
        std::vector<std::thread> threads;
        // Four threads compete with the same text, so checking for a duplicate and adding the
        // message must be one step. Capturing by reference works because the threads are joined
        // before text goes out of scope.
        for (int t = 0; t < 4; ++t) threads.emplace_back([&] { service.PostTextOnce(1, MessageError, text); });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(service.MessageCount(), 50u);
    EXPECT_EQ(sink->shown.size(), 50u);
    // Only share, type and text together identify a message. Both posts repeat an earlier text and
    // are still added, making 50 + 2 = 52.
    service.PostTextOnce(2, MessageError, "Cannot decrypt file /e/0.encrypted");
    service.PostTextOnce(1, MessageWarning, "Cannot decrypt file /e/0.encrypted");
    EXPECT_EQ(service.Messages().size(), 52u) << "another share or type is another message";
}

TEST_F(MessageServiceTest, RemoveByShareOrAll) {
    service.PostUserMessage(1, MessageError, "a");
    service.PostUserMessage(2, MessageError, "b");
    service.PostUserMessage(2, MessageError, "c");
    // Registered after the posts, so the tray and menu records show the removals alone.
    Register();
    service.RemoveMessages(MessageError, 2);
    EXPECT_EQ(service.MessageCount(), 1u);
    EXPECT_TRUE(service.HasMessagesForPair(1));
    EXPECT_FALSE(service.HasMessagesForPair(2));
    EXPECT_TRUE(sink->tray.empty()) << "the list is not empty yet";
    // A share id of -1 removes the errors of all shares.
    service.RemoveMessages(MessageError, -1);
    EXPECT_EQ(service.MessageCount(), 0u);
    EXPECT_EQ(sink->tray, std::vector<TrayState>{TrayIdle});
    // Two removals, but one menu update in total.
    EXPECT_EQ(sink->menuUpdates, 1);
}

TEST_F(MessageServiceTest, RemovingTheLastErrorGoesIdleEvenWhilePaused) {
    service.PostUserMessage(1, MessageError, "a");
    Register();
    service.SetPaused(true);
    service.RemoveMessages(MessageError, 1);
    // Emptying the list reports TrayIdle directly and does not go through IdleTrayState(), which
    // would give TrayPaused while paused.
    EXPECT_EQ(sink->tray, (std::vector<TrayState>{TrayPaused, TrayIdle}));
}

TEST_F(MessageServiceTest, PauseAndResumeChooseTheTrayState) {
    Register();
    service.SetPaused(true);
    EXPECT_TRUE(service.IsPaused());
    EXPECT_EQ(service.IdleTrayState(), TrayPaused);
    service.SetPaused(false);
    service.PostUserMessage(1, MessageError, "a");
    service.SetPaused(true);
    service.SetPaused(false);
    // In order: pause, resume with an empty list, the posted error, pause, and resume with an
    // error listed, which returns to TrayErrors instead of TrayIdle.
    EXPECT_EQ(sink->tray, (std::vector<TrayState>{TrayPaused, TrayIdle, TrayErrors, TrayPaused, TrayErrors}));
    EXPECT_EQ(service.IdleTrayState(), TrayErrors);
}

TEST_F(MessageServiceTest, BadFormatsAndLongTextsAreSafe) {
    service.PostUserMessage(1, MessageError, "%s %s %d", std::string("only one"));
    service.PostUserMessage(1, MessageError, "%s", std::string(5000, 'x'));
    const auto messages = service.Messages();
    ASSERT_EQ(messages.size(), 2u);
    // If the arguments do not fit the format, the format itself becomes the text, so the error is
    // still listed.
    EXPECT_EQ(messages[0]->Text(), "%s %s %d");
    // Longer texts are cut: 5000 characters leave 999.
    EXPECT_EQ(messages[1]->Text().size(), 999u);
}

// Removal drops only the list's share in the message, so a popup can go on showing it.
TEST_F(MessageServiceTest, MessagesOutliveTheirRemovalWhileASinkHoldsThem) {
    Register();
    service.PostUserMessage(1, MessageError, "kept by the popup");
    service.RemoveMessages(MessageError, -1);
    ASSERT_EQ(sink->shown.size(), 1u);
    EXPECT_EQ(sink->shown[0]->Text(), "kept by the popup");
}

TEST_F(MessageServiceTest, ConcurrentPostsAndRemovals) {
    Register();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                service.PostUserMessage(t, MessageError, "e %d", i);
                // Each thread removes only its own share's errors, the last time at i = 450. The
                // posts 451 to 499 remain, 49 for each of four threads, so 196 are left for the
                // final removal.
                if (i % 50 == 0) service.RemoveMessages(MessageError, t);
                (void)service.HasMessagesForPair(t);
            }
        });
    }
    for (auto& th : threads) th.join();
    service.RemoveMessages(MessageError, -1);
    EXPECT_EQ(service.MessageCount(), 0u);
}

}  // namespace
}  // namespace quorvane
