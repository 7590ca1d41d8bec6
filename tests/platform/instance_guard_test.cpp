// The owner pid that -closeRunning reads back from the lock file: only a number that can be a
// process other than init is taken, never one cut down to some other process's pid.
#include "platform/instance_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace quorvane {
namespace {

struct PidCase {
    const char* name;
    std::string content;
    std::optional<pid_t> pid;
};

class OwnerPid : public ::testing::TestWithParam<PidCase> {};

TEST_P(OwnerPid, ReadsOnlyAPossiblePid) {
    testing::TempFolder folder;
    const std::string path = folder / "quorvane.lock";
    testing::WriteFile(path, GetParam().content);
    EXPECT_EQ(platform::InstanceGuard::ReadOwnerPid(path), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(LockFile, OwnerPid,
                         ::testing::Values(PidCase{"AsWritten", "12345\n", 12345},
                                           PidCase{"BlanksSignAndZeros", "  +00042\n", 42},
                                           PidCase{"Largest", "2147483647\n", 2147483647},
                                           PidCase{"Empty", "", std::nullopt}, PidCase{"Init", "1\n", std::nullopt},
                                           PidCase{"Negative", "-7\n", std::nullopt},
                                           PidCase{"NoNumber", "quorvane\n", std::nullopt},
                                           // Found by fuzzing: read as 2147484747 and cast, it named pid -2147482549.
                                           PidCase{"BeyondPidT", "2147484747\n", std::nullopt},
                                           PidCase{"CutToASmallPid", "4294967298\n", std::nullopt},
                                           PidCase{"BeyondLong", "99999999999999999999999\n", std::nullopt}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace quorvane
