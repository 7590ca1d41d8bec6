#pragma once
// The command line's side of the control channel: one request to the running instance.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "control/control_protocol.h"

namespace quorvane::control {

enum class ClientOutcome {
    Answered,    // the reply is in `reply`
    NotRunning,  // nobody listens on the socket: the command runs on its own
    Failed,      // an instance is there but the exchange failed (`problem` says how)
};

struct ClientResult {
    ClientOutcome outcome = ClientOutcome::NotRunning;
    ControlReply reply;
    std::string problem;
};

// Called for every event line that comes before the reply.
using EventHandler = std::function<void(const ControlEvent& event)>;

// Sends `request` and waits up to `timeLimit` for the reply; events met before it go to `onEvent`.
ClientResult SendRequest(const std::string& socketPath, const ControlRequest& request,
                         std::chrono::milliseconds timeLimit, const EventHandler& onEvent = {});

}  // namespace quorvane::control
