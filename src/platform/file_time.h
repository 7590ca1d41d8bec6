#pragma once
// Last-write times as the engine compares them: 100 ns ticks since 1601-01-01 UTC.
#include <cstdint>
#include <ctime>

namespace quorvane::platform {

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;

inline std::uint64_t ToFileTime(const timespec& ts) {
    const std::int64_t ticks = (static_cast<std::int64_t>(ts.tv_sec) + kEpochDifferenceSeconds) * 10000000LL +
                               static_cast<std::int64_t>(ts.tv_nsec) / 100;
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
