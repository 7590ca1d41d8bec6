#pragma once
// Last-write times as the engine compares them: 100 ns ticks since 1601-01-01 UTC.
#include <cstdint>
#include <climits>
#include <ctime>

namespace quorvane::platform {

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;

// Times before 1601 read as 0; times too far ahead for 64 bits (past the year 30,800, which a file
// can carry all the same) read as the largest time there is.
inline std::uint64_t ToFileTime(const timespec& ts) {
    std::int64_t seconds = 0;
    std::int64_t ticks = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(ts.tv_sec), kEpochDifferenceSeconds, &seconds) ||
        __builtin_mul_overflow(seconds, std::int64_t{10000000}, &ticks) ||
        __builtin_add_overflow(ticks, static_cast<std::int64_t>(ts.tv_nsec) / 100, &ticks))
        return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(INT64_MAX);
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

inline timespec FromFileTime(std::uint64_t fileTime) {
    timespec ts{};
    const auto seconds = static_cast<std::int64_t>(fileTime / 10000000ULL) - kEpochDifferenceSeconds;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((fileTime % 10000000ULL) * 100);
    return ts;
}

}  // namespace quorvane::platform
