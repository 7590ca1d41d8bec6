// Last-write times as the engine keeps them: every time a file can carry maps to one, without
// overflow at either end.
#include "platform/file_time.h"

#include <gtest/gtest.h>

#include <climits>

namespace quorvane::platform {
namespace {

TEST(FileTime, EveryTimeAFileCanCarryMapsWithoutOverflow) {
    struct Case {
        const char* what;
        timespec time;
        std::uint64_t ticks;
    };
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
    const Case cases[] = {
        {"1970", {0, 0}, kUnixEpoch},
        {"2026 with 100 ns", {1797589500, 517928600}, kUnixEpoch + 17975895005179286ULL},
        {"before 1601", {-kEpochDifferenceSeconds - 1, 0}, 0},
        {"the most negative time", {LLONG_MIN, 0}, 0},
        {"past the year 30,800", {920000000000LL, 0}, static_cast<std::uint64_t>(INT64_MAX)},
        {"the largest time", {LLONG_MAX, 999999999}, static_cast<std::uint64_t>(INT64_MAX)},
    };
    for (const auto& c : cases) EXPECT_EQ(ToFileTime(c.time), c.ticks) << c.what;
    const timespec back = FromFileTime(kUnixEpoch + 17975895005179286ULL);
    EXPECT_EQ(back.tv_sec, 1797589500);
    EXPECT_EQ(back.tv_nsec, 517928600);
}

}  // namespace
}  // namespace quorvane::platform
