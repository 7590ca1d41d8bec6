#include "app/command.h"

namespace quorvane::app {

void RegisterFileCommands(CLI::App& /*app*/, CommandAction& /*action*/) {}

}  // namespace quorvane::app
