#pragma once

#include "app/headless_output.h"

namespace quorvane::app {

// Runs the engine without a window system until SIGINT or SIGTERM, then ends as on Exit. What it
// does and the problems it meets go to standard error, as much as `level` asks for.
int RunHeadless(HeadlessLevel level = HeadlessLevel::Actions);

}  // namespace quorvane::app
