#pragma once

#include <optional>
#include <string>

namespace quorvane::app {

// Why no window can be shown (no display set, or the one set does not answer); nothing when one can.
std::optional<std::string> DisplayProblem();
// The tray program: the single-instance guard, the hidden main window with its tray icon, and the
// engine, until Exit (or SIGINT, SIGTERM). 1 when another instance runs or the engine cannot start.
int RunTray(const char* programName, bool closeRunning);

}  // namespace quorvane::app
