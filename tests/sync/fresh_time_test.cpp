// The time a re-encrypted file moves to: later than the copy's by a margin that every cloud client
// sees, never in the past, and one that every file system stores exactly; and the move itself,
// which leaves alone a file that changed meanwhile or is reached through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "platform/file_system.h"
#include "platform/file_time.h"
#include "support/temp_folder.h"
#include "sync/file_tasks.h"

namespace quorvane {
namespace {

constexpr std::uint64_t kSecond = 10000000ULL;         // 100 ns ticks
constexpr std::uint64_t kDay = 132223104000000000ULL;  // a whole even second in 2020

struct FreshTimeCase {
    const char* label;
    std::uint64_t copied;
    std::uint64_t now;
    std::uint64_t fresh;
};

TEST(FreshLastWriteTime, IsLaterByTwoSecondsAtLeastAndInWholeEvenSeconds) {
    const FreshTimeCase cases[] = {
        {"copied long ago: now, rounded up", kDay, kDay + 3600 * kSecond + 1, kDay + 3602 * kSecond},
        {"now on an even second stays", kDay, kDay + 100 * kSecond, kDay + 100 * kSecond},
        {"copied just now: two seconds on", kDay + 10 * kSecond, kDay + 10 * kSecond, kDay + 12 * kSecond},
        {"copied a moment ago: not within two seconds", kDay + 10 * kSecond, kDay + 11 * kSecond, kDay + 12 * kSecond},
        {"copied between seconds", kDay + 10 * kSecond + 1234567, kDay, kDay + 14 * kSecond},
        {"copied in the future (a clock set back)", kDay + 500 * kSecond, kDay, kDay + 502 * kSecond},
        {"odd second rounds to the next even one", kDay, kDay + 7 * kSecond, kDay + 8 * kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::uint64_t fresh = FreshLastWriteTime(c.copied, c.now);
        EXPECT_EQ(fresh, c.fresh);
        EXPECT_GE(fresh, c.copied + 2 * kSecond);
        EXPECT_GE(fresh, c.now);
        EXPECT_EQ(fresh % (2 * kSecond), 0u);
    }
}

struct MoveCase {
    const char* label;
    std::uint64_t workingTime;  // the working file's time when the move begins
    std::uint64_t exchangeTime;
    bool workingIsLink = false;  // the working name is a link to a file outside the share
    bool moves = false;          // both files move to the fresh time
};

TEST(MoveToFreshTime, MovesBothSidesOnlyWhileBothAreTheVersionCopied) {
    constexpr std::uint64_t kCopied = kDay + 60 * kSecond;
    const MoveCase cases[] = {
        {"both as copied", kCopied, kCopied, false, true},
        {"working file edited since", kCopied + 5 * kSecond, kCopied},
        {"exchange file replaced since", kCopied, kCopied + 7 * kSecond},
        {"working name is a link", kCopied, kCopied, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempFolder root;
        const std::string working = root / "Docs";
        const std::string exchange = root / "Docs.exchange";
        ASSERT_TRUE(platform::CreateFolders(working + "/sub"));
        ASSERT_TRUE(platform::CreateFolders(exchange + "/sub"));
        const std::string workingFile = working + "/sub/f.txt";
        const std::string exchangeFile = exchange + "/sub/f.txt.encrypted";
        const std::string outside = root / "outside.txt";
        testing::WriteFile(outside, "not the share's");
        testing::SetMtime(outside, c.workingTime);
        if (c.workingIsLink) {
            ASSERT_EQ(::symlink(outside.c_str(), workingFile.c_str()), 0);
        } else {
            testing::WriteFile(workingFile, "plain");
            testing::SetMtime(workingFile, c.workingTime);
        }
        testing::WriteFile(exchangeFile, "encrypted");
        testing::SetMtime(exchangeFile, c.exchangeTime);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);

        const std::uint64_t recorded = MoveToFreshTime(platform::RootedPath(working, "sub/f.txt"),
                                                       platform::RootedPath(exchange, "sub/f.txt.encrypted"), kCopied);
        if (c.moves) {
            EXPECT_GE(recorded, platform::ToFileTime(now) - 2 * kSecond);
            EXPECT_EQ(testing::GetMtime(workingFile), recorded);
            EXPECT_EQ(testing::GetMtime(exchangeFile), recorded);
        } else {
            EXPECT_EQ(recorded, kCopied);
            if (!c.workingIsLink) {
                EXPECT_EQ(testing::GetMtime(workingFile), c.workingTime);
            }
            EXPECT_EQ(testing::GetMtime(exchangeFile), c.exchangeTime);
        }
        EXPECT_EQ(testing::GetMtime(outside), c.workingTime);
    }
}

}  // namespace
}  // namespace quorvane
