#pragma once

namespace quorvane::app {

// True when a window system can be reached (DISPLAY or WAYLAND_DISPLAY is set).
bool HasDisplay();
// The tray program: the single-instance guard, the hidden main window with its tray icon, and the
// engine, until Exit (or SIGINT, SIGTERM). 1 when another instance runs or the engine cannot start.
int RunTray(const char* programName, bool closeRunning);

}  // namespace quorvane::app
