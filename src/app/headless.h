#pragma once

namespace quorvane::app {

// Runs the engine without a window system until SIGINT or SIGTERM, then ends as on Exit.
int RunHeadless();

}  // namespace quorvane::app
