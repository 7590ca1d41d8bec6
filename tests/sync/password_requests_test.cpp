/*
 * Drives CPasswordRequests from the test's thread while a scripted user and hooks with a journal
 * stand in for the rest of the engine. A failed decryption goes in through StepAside; the question
 * comes out in WaitingUser::AskSharePassword, which blocks until the test answers or the question
 * is withdrawn. What follows from the answer reaches the fixture's hooks, and the journal keeps
 * their order. Two mutexes guard the shared state, one in the user and one in the fixture. A test
 * therefore waits for a question to open before it answers, and for journal entries before it
 * compares them.
 */
#include "sync/password_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/file_obj_encryption.h"
#include "ui/message_service.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Step = CPasswordRequests::Step;

// Polls `condition` until it holds or the one deadline passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        // One last look after the deadline, so a condition that came true during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A user at a prompt: every question waits until the test answers it (a password, or none for
// cancel) or the engine withdraws it.
class WaitingUser : public IShowMessage {
  public:
    void ShowMessage(MessagePtr) override {}
    bool AskPassword(const std::string&, std::string&, std::size_t) override { return false; }
    void UpdateErrorsMenu() override {}

    // The wait is cut into 1 ms slices because a withdrawal does not notify m_changed; only Answer
    // does that for a waiting question. When an answer and a withdrawal meet, the withdrawal wins
    // and the password is left untouched.
    bool AskSharePassword(const PasswordQuestion& question, std::string& password) override {
        std::unique_lock lock(m_mutex);
        m_questions.push_back(question);
        m_open = true;
        m_changed.notify_all();
        while (!m_answer && !question.withdrawal->IsWithdrawn()) m_changed.wait_for(lock, 1ms);
        m_open = false;
        if (question.withdrawal->IsWithdrawn()) {
            ++m_withdrawn;
            return false;
        }
        const std::optional<std::string> answer = *m_answer;
        // Taken out so that the next question waits for its own answer instead of reusing this
        // one.
        m_answer.reset();
        if (!answer) return false;
        password = *answer;
        return true;
    }

    // Waits until question number `count` is open.
    bool WaitForQuestion(std::size_t count) {
        // `count` covers the questions of every share since this user was made, closed ones
        // included. m_open is needed too, since an answered question stays in the list.
        return WaitFor([&] {
            std::lock_guard lock(m_mutex);
            return m_open && m_questions.size() == count;
        });
    }
    // Answers the open question (none: cancel).
    void Answer(std::optional<std::string> answer) {
        // Does not check that a question is open: an answer given too early would be taken by the
        // next question. Call WaitForQuestion first.
        std::lock_guard lock(m_mutex);
        // Assigning an optional<string>, even an empty one, fills the outer optional. That is how
        // a cancel differs from no answer yet.
        m_answer = std::move(answer);
        m_changed.notify_all();
    }
    std::vector<PasswordQuestion> Questions() {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }
    int Withdrawn() {
        std::lock_guard lock(m_mutex);
        return m_withdrawn;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PasswordQuestion> m_questions;
    // Empty: not answered yet. Holding an empty optional: cancel. Holding a string: the password.
    std::optional<std::optional<std::string>> m_answer;
    bool m_open = false;
    int m_withdrawn = 0;
};

// Shares with a password each, exchange files that open with one password (or tell nothing), and
// a journal of what the requests did, in order.
class PasswordRequestsTest : public ::testing::Test {
  protected:
    PasswordRequestsTest() {
        CPasswordRequests::Hooks hooks;
        hooks.currentPassword = [this](int shareId) -> std::optional<std::string> {
            std::lock_guard lock(m_mutex);
            const auto it = m_passwords.find(shareId);
            if (it == m_passwords.end()) return std::nullopt;
            return it->second;
        };
        hooks.checkPassword = [this](const platform::RootedPath& source, const std::string& password) {
            std::lock_guard lock(m_mutex);
            m_journal.push_back("check " + source.relative + " " + password);
            const auto it = m_opensWith.find(source.relative);
            // A file missing from m_opensWith gives a failure that says nothing about the
            // password, unlike kEncryptionWrongPassword.
            if (it == m_opensWith.end()) return static_cast<int>(kEncryptionFailed);
            return static_cast<int>(it->second == password ? kEncryptionSuccess : kEncryptionWrongPassword);
        };
        hooks.storePassword = [this](int shareId, const std::string& password) {
            std::lock_guard lock(m_mutex);
            m_journal.push_back("store " + std::to_string(shareId) + " " + password);
            m_passwords[shareId] = password;
        };
        hooks.retry = [this](int shareId) {
            std::lock_guard lock(m_mutex);
            m_journal.push_back("retry " + std::to_string(shareId));
        };
        hooks.fail = [this](int shareId, const WaitingDecryption& file) {
            std::lock_guard lock(m_mutex);
            m_journal.push_back("fail " + std::to_string(shareId) + " " + file.fileName);
        };
        // Reads m_user at each call, so a test can put a new user in place between rounds.
        hooks.sink = [this] { return m_user; };
        m_requests = std::make_unique<CPasswordRequests>(std::move(hooks));
    }
    // A test may end with a question still open; Stop withdraws it, which lets the blocked
    // AskSharePassword return.
    ~PasswordRequestsTest() override { m_requests->Stop(); }

    // A decryption of `name` in `shareId` that failed with the share's password.
    Step Fail(int shareId, const std::string& name) {
        // A copy, because StepAside may overwrite the password it is given. Password() has
        // released m_mutex by the time StepAside runs, so hooks can take it.
        std::string password = Password(shareId);
        return m_requests->StepAside(
            shareId, password,
            WaitingDecryption{name, platform::RootedPath("/exchange", name + ".encrypted"), "/working/" + name});
    }
    std::string Password(int shareId) {
        std::lock_guard lock(m_mutex);
        // Throws for a share without a password, so Fail works for shares 1 and 2 only.
        return m_passwords.at(shareId);
    }
    std::vector<std::string> Journal() {
        std::lock_guard lock(m_mutex);
        return m_journal;
    }
    bool JournalHas(std::size_t entries) {
        // Accepts more entries than asked for; the comparison with the whole journal that follows
        // then shows the surplus.
        return WaitFor([&] { return Journal().size() >= entries; });
    }

    std::mutex m_mutex;
    std::map<int, std::string> m_passwords{{1, "old"}, {2, "two"}};
    std::map<std::string, std::string> m_opensWith{
        {"a.txt.encrypted", "right"}, {"b.txt.encrypted", "right"}, {"c.txt.encrypted", "right"}};
    std::vector<std::string> m_journal;
    std::shared_ptr<WaitingUser> m_user = std::make_shared<WaitingUser>();
    // Declared last and so destroyed first, while the state its hooks refer to still exists.
    std::unique_ptr<CPasswordRequests> m_requests;
};

TEST_F(PasswordRequestsTest, FilesOfOneShareAskOnceAndTheAnswerIsTriedBeforeItIsStored) {
    for (const auto* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(Fail(1, name), Step::Wait);
    ASSERT_TRUE(m_user->WaitForQuestion(1));
    // A file that fails again while the question is open joins it.
    EXPECT_EQ(Fail(1, "a.txt"), Step::Wait);
    EXPECT_TRUE(m_requests->IsWaiting(1, "old"));
    // Four failures but three files: the second a.txt does not add an entry.
    EXPECT_EQ(m_requests->WaitingCount(1), 3u);
    m_user->Answer("right");
    ASSERT_TRUE(JournalHas(3));

    // The first waiting file already opens with the answer, so b.txt and c.txt are not checked,
    // and one retry serves the whole share.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"check a.txt.encrypted right", "store 1 right", "retry 1"}));
    EXPECT_EQ(m_user->Questions().size(), 1u);
    EXPECT_EQ(m_user->Questions()[0].shareId, 1);
    EXPECT_EQ(m_user->Questions()[0].prompt,
              "Wrong encryption password for file /working/a.txt\n"
              "Please enter new password");
    EXPECT_FALSE(m_requests->IsWaiting(1, "old"));
    // A decryption still under way with the old password tries the new one instead of asking.
    std::string tried = "old";
    // The share's password is now "right", which differs from the "old" that was tried, so the
    // caller gets the new one through `tried`.
    EXPECT_EQ(m_requests->StepAside(1, tried, WaitingDecryption{"d.txt", platform::RootedPath("/e", "d"), "d"}),
              Step::TryAgain);
    EXPECT_EQ(tried, "right");
}

// Each answer and what follows from it: the share's password changes only for an answer that
// opens a waiting file.
TEST_F(PasswordRequestsTest, EachAnswerLeadsToItsOwnEnd) {
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        bool damaged;  // the waiting files tell nothing about any password
        std::vector<std::string> journal;
        bool askedAgain;
    };
    // An answer is checked against the waiting files in turn until one opens: "right" stops at
    // a.txt, "guess" goes on to b.txt. If no file can tell, the share is retried but nothing is
    // stored.
    const std::vector<Case> cases = {
        {"opens the file", "right", false, {"check a.txt.encrypted right", "store 1 right", "retry 1"}, false},
        {"opens nothing", "guess", false, {"check a.txt.encrypted guess", "check b.txt.encrypted guess"}, true},
        {"cannot be checked",
         "guess",
         true,
         {"check a.txt.encrypted guess", "check b.txt.encrypted guess", "retry 1"},
         false},
        {"cancel", std::nullopt, false, {"fail 1 a.txt", "fail 1 b.txt"}, false},
    };
    const auto opensWith = m_opensWith;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The "opens nothing" round leaves its second question open. It has to end before the
        // state below is replaced without the lock.
        m_requests->Stop();
        m_journal.clear();
        m_passwords[1] = "old";
        // A new user starts counting questions at 1 again.
        m_user = std::make_shared<WaitingUser>();
        m_opensWith = c.damaged ? decltype(m_opensWith){} : opensWith;

        ASSERT_EQ(Fail(1, "a.txt"), Step::Wait);
        ASSERT_EQ(Fail(1, "b.txt"), Step::Wait);
        ASSERT_TRUE(m_user->WaitForQuestion(1));
        m_user->Answer(c.answer);
        if (c.askedAgain) {
            // The second question opens only after the first answer was checked, so the journal is
            // complete here without a wait of its own.
            ASSERT_TRUE(m_user->WaitForQuestion(2));
            EXPECT_EQ(m_user->Questions()[1].prompt,
                      "The password does not open file /working/a.txt\n"
                      "Please enter new password");
        } else {
            ASSERT_TRUE(JournalHas(c.journal.size()));
            EXPECT_FALSE(m_requests->IsWaiting(1, "old"));
        }
        EXPECT_EQ(Journal(), c.journal);
        // The expected password follows from the journal: "right" if its second entry is the
        // store, as in the first case, otherwise "old".
        EXPECT_EQ(Password(1), c.journal.size() > 1 && c.journal[1] == "store 1 right" ? "right" : "old");
    }
}

TEST_F(PasswordRequestsTest, AfterACancelTheShareIsNotAskedAgainUntilAFullScan) {
    ASSERT_EQ(Fail(1, "a.txt"), Step::Wait);
    ASSERT_TRUE(m_user->WaitForQuestion(1));
    m_user->Answer(std::nullopt);
    ASSERT_TRUE(JournalHas(1));

    // The refusal is the return value alone: the fail hook is not called for b.txt, as the journal
    // at the end shows.
    EXPECT_EQ(Fail(1, "b.txt"), Step::Fail);
    // Another share is asked all the same.
    EXPECT_EQ(Fail(2, "c.txt"), Step::Wait);
    // Question 2 overall, though the first for share 2.
    ASSERT_TRUE(m_user->WaitForQuestion(2));
    m_user->Answer(std::nullopt);
    ASSERT_TRUE(JournalHas(2));

    m_requests->ForgetDeclined(1);
    EXPECT_EQ(Fail(1, "b.txt"), Step::Wait);
    EXPECT_TRUE(m_user->WaitForQuestion(3));
    EXPECT_EQ(Journal(), (std::vector<std::string>{"fail 1 a.txt", "fail 2 c.txt"}));
}

TEST_F(PasswordRequestsTest, SharesAreAskedOneAtATime) {
    ASSERT_EQ(Fail(1, "a.txt"), Step::Wait);
    ASSERT_EQ(Fail(2, "c.txt"), Step::Wait);
    ASSERT_TRUE(m_user->WaitForQuestion(1));
    EXPECT_EQ(m_user->Questions()[0].shareId, 1);
    // Share 2 counts as waiting even before its question is put to the user.
    EXPECT_TRUE(m_requests->IsWaiting(2, "two"));
    m_user->Answer("right");
    ASSERT_TRUE(m_user->WaitForQuestion(2));
    EXPECT_EQ(m_user->Questions()[1].shareId, 2);
    EXPECT_EQ(m_user->Questions()[1].prompt,
              "Wrong encryption password for file /working/c.txt\n"
              "Please enter new password");
}

// The engine takes an open question back: the program ends, or the share goes. Nothing is stored
// and nothing fails: the files stay pending.
TEST_F(PasswordRequestsTest, AWithdrawnQuestionEndsWithoutAnAnswer) {
    ASSERT_EQ(Fail(1, "a.txt"), Step::Wait);
    ASSERT_EQ(Fail(2, "c.txt"), Step::Wait);
    ASSERT_TRUE(m_user->WaitForQuestion(1));
    m_requests->Withdraw(1);
    // The user notices the withdrawal on another thread, so the count has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return m_user->Withdrawn() == 1; }));
    EXPECT_FALSE(m_requests->IsWaiting(1, "old"));
    // The next share's question follows.
    ASSERT_TRUE(m_user->WaitForQuestion(2));
    m_requests->Stop();
    // Read without waiting: Stop is expected to return only once the open question has ended.
    EXPECT_EQ(m_user->Withdrawn(), 2);
    EXPECT_FALSE(m_requests->IsWaiting(2, "two"));
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(Password(1), "old");
    EXPECT_EQ(Password(2), "two");
}

TEST_F(PasswordRequestsTest, NothingIsAskedForAShareThatIsGone) {
    std::string tried = "old";
    // Share 7 has no entry in m_passwords, so currentPassword returns none. The step is still
    // Wait, but the file is not kept and no question opens.
    EXPECT_EQ(m_requests->StepAside(7, tried, WaitingDecryption{"a.txt", platform::RootedPath("/e", "a"), "a"}),
              Step::Wait);
    EXPECT_EQ(m_requests->WaitingCount(7), 0u);
    EXPECT_TRUE(m_user->Questions().empty());
}

}  // namespace
}  // namespace quorvane
