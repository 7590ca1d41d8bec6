#pragma once
// The diagnostic channel that receives every log line that passes the filter.
#include <string_view>

namespace quorvane::platform {

// Standard error by default; command-line commands turn it off so that their own
// one-line errors are all a script sees.
void SetDiagnosticOutputEnabled(bool enabled);
void DiagnosticOutput(std::string_view line);

}  // namespace quorvane::platform
