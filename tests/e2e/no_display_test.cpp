// `quorvane` with no option where no window can be shown (no display set, or one set that does not
// answer): it says why in one line and runs the engine as --headless does, until SIGTERM.
#include <signal.h>

#include <filesystem>

#include "e2e_support.h"

namespace quorvane::e2e {
namespace {

using testing::WaitFor;

struct NoDisplayCase {
    const char* name;
    const char* display;
    const char* waylandDisplay;
    const char* reason;  // as the program states it
};

class NoDisplayTest : public TwoComputers, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(NoDisplayTest, RunsWithoutAWindowAndSaysWhy) {
    const NoDisplayCase& c = GetParam();
    testing::WriteFile(A.W("notes.txt"), "plain");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    auto env = A.Env();
    env["DISPLAY"] = c.display;
    env["WAYLAND_DISPLAY"] = c.waylandDisplay;
    env["XDG_RUNTIME_DIR"] = temp / "runtime";
    std::filesystem::create_directories(temp / "runtime");
    testing::ChildProcess program({testing::QuorvaneBinary()}, env);
    // It synchronises as the headless engine does.
    ASSERT_TRUE(WaitFor([&] { return testing::FileExists(A.E("notes.txt.encrypted")); }, std::chrono::seconds(60)))
        << program.ErrSoFar();
    program.Signal(SIGTERM);
    const ProcessResult end = program.Wait(std::chrono::seconds(30));
    EXPECT_EQ(end.exitCode, 0) << Show(end);
#ifdef QUORVANE_WITH_QT
    // A build with the tray program tells why there is no tray.
    EXPECT_NE(end.err.find(std::string("quorvane: ") + c.reason + ": running without a window, as with --headless\n"),
              std::string::npos)
        << Show(end);
#endif
}

// Display 97 is one that no test or desktop of this machine uses.
INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplayTest,
    ::testing::Values(NoDisplayCase{"Unset", "", "", "no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
                      NoDisplayCase{"XServerGone", ":97", "", "the display (DISPLAY=:97) cannot be reached"},
                      NoDisplayCase{"WaylandGone", "", "wayland-97",
                                    "the display (WAYLAND_DISPLAY=wayland-97) cannot be reached"},
                      NoDisplayCase{"BothGone", ":97", "wayland-97",
                                    "the display (DISPLAY=:97, WAYLAND_DISPLAY=wayland-97) cannot be reached"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorvane::e2e
