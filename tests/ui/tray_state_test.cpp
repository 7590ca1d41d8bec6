/*
 * Checks which picture the tray icon shows for a state and when it animates. SetState answers
 * whether the view changed, View gives the image and the animation flag, and NextFrame moves the
 * busy animation on, refusing when nothing animates.
 */
#include "ui/tray_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::ui {
namespace {

TEST(TrayIconState, StateChanges) {
    // Each row starts from a fresh icon, applies the states in turn and checks every answer.
    const struct {
        const char* name;
        std::vector<int> states;
        std::vector<bool> changed;
        TrayIconView end;
    } cases[] = {
        {"first state always shows", {0}, {true}, {"idle", false}},
        {"same state changes nothing", {1, 1}, {true, false}, {"errors", false}},
        {"busy animates", {2}, {true}, {"busy-1", true}},
        {"busy again keeps the frame", {2, 2}, {true, false}, {"busy-1", true}},
        {"idle stops the animation", {2, 0}, {true, true}, {"idle", false}},
        {"errors stop the animation", {2, 1}, {true, true}, {"errors", false}},
        {"paused stops the animation", {2, 3}, {true, true}, {"paused", false}},
        {"unknown state shows nothing new", {3, 9}, {true, false}, {"paused", false}},
        {"unknown state keeps the animation", {2, -1}, {true, false}, {"busy-1", true}},
        {"a known state after an unknown one shows", {0, 9, 0}, {true, false, true}, {"idle", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayIconState icon;
        // An unknown state leaves the view alone and answers false, yet it is remembered. That is
        // why 0, 9, 0 answers true at the end: the last 0 differs from the stored 9, although
        // "idle" was showing all along.
        for (std::size_t i = 0; i < c.states.size(); ++i) EXPECT_EQ(icon.SetState(c.states[i]), c.changed[i]) << i;
        EXPECT_EQ(icon.View(), c.end);
        EXPECT_EQ(icon.State(), c.states.back());
    }
}

TEST(TrayIconState, BusyRunsThroughSevenFramesAndWraps) {
    TrayIconState icon;
    EXPECT_FALSE(icon.NextFrame()) << "nothing animates before busy";
    icon.SetState(TrayBusy);
    std::vector<std::string> frames = {icon.View().image};
    // The first frame is already in the list, so seven steps give eight entries: six reach
    // "busy-7" and the seventh wraps to "busy-1".
    for (int i = 0; i < kBusyFrameCount; ++i) {
        ASSERT_TRUE(icon.NextFrame());
        frames.push_back(icon.View().image);
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"busy-1", "busy-2", "busy-3", "busy-4", "busy-5", "busy-6", "busy-7",
                                                "busy-1"}));
    icon.SetState(TrayIdle);
    EXPECT_FALSE(icon.NextFrame());
    EXPECT_EQ(icon.View().image, "idle");
    // Busy again starts from the first frame.
    icon.SetState(TrayBusy);
    EXPECT_EQ(icon.View().image, "busy-1");
}

}  // namespace
}  // namespace quorvane::ui
