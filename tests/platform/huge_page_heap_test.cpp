#include "platform/huge_page_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvane::platform {
namespace {

TEST(HugePageHeap, TheSettingIsAddedUnlessTheTunablesHaveOneOfTheirOwn) {
    const struct {
        const char* current;
        std::optional<std::string> wanted;
    } cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", std::nullopt},  // the user's choice stands
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
        {"glibc.malloc.hugetlb=1:glibc.malloc.arena_max=2", std::nullopt},
        // Only a whole key counts.
        {"xglibc.malloc.hugetlb=0", "xglibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(TunablesWithHugePages(c.current), c.wanted) << (c.current ? c.current : "(unset)");
}

// The restarted program gives its environment back what it was before the restart, so that the
// programs it starts see the user's environment. (The restart itself is seen from outside, by the
// end-to-end tests of the headless program.)
TEST(HugePageHeap, TheRestartedProgramGivesBackTheFormerEnvironment) {
    const struct {
        const char* before;             // the restart's note of the former value
        std::optional<std::string> restored;
    } cases[] = {
        {"-", std::nullopt},
        {"=", ""},
        {"=glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2"},
    };
    char program[] = "quorvane";
    char* argv[] = {program, nullptr};
    for (const auto& c : cases) {
        ASSERT_EQ(::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1), 0);
        ASSERT_EQ(::setenv("QUORVANE_TUNABLES_BEFORE", c.before, 1), 0);
        UseHugePageHeap(argv);  // returns: the note says this is the restarted program
        const char* now = std::getenv("GLIBC_TUNABLES");
        EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.restored) << c.before;
        EXPECT_EQ(std::getenv("QUORVANE_TUNABLES_BEFORE"), nullptr) << c.before;
    }
    ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace
}  // namespace quorvane::platform
