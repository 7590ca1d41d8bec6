#pragma once
#include <optional>
#include <string>

namespace quorvane::app {

// The first line of standard input, without its line end; nullopt at end of input.
std::optional<std::string> ReadLineFromStdin();
// Asks on the controlling terminal without echo; nullopt without a terminal or on end of input.
// `withdrawn`, when not -1, is a descriptor that becomes readable when the question is taken
// back: the prompt then ends at once with nullopt.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt, int withdrawn = -1);

}  // namespace quorvane::app
