// `quorvane` with no option on a machine without a display: it says so in one line and runs the
// engine as --headless does, until SIGTERM.
#include <signal.h>

#include "e2e_support.h"

namespace quorvane::e2e {
namespace {

using testing::WaitFor;

using NoDisplayTest = TwoComputers;

TEST_F(NoDisplayTest, RunsWithoutAWindowAndSaysSo) {
    testing::WriteFile(A.W("notes.txt"), "plain");
    ASSERT_EQ(ShareAdd(A, "pw"), 0);
    auto env = A.Env();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    testing::ChildProcess program({testing::QuorvaneBinary()}, env);
    // It synchronises as the headless engine does.
    ASSERT_TRUE(WaitFor([&] { return testing::FileExists(A.E("notes.txt.encrypted")); }, std::chrono::seconds(60)))
        << program.ErrSoFar();
    program.Signal(SIGTERM);
    const ProcessResult end = program.Wait(std::chrono::seconds(30));
    EXPECT_EQ(end.exitCode, 0) << Show(end);
#ifdef QUORVANE_WITH_QT
    // A build with the tray program tells why there is no tray.
    EXPECT_NE(end.err.find("quorvane: no display (DISPLAY and WAYLAND_DISPLAY are unset): running without a window, "
                           "as with --headless\n"),
              std::string::npos)
        << Show(end);
#endif
}

}  // namespace
}  // namespace quorvane::e2e
