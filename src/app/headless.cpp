#include "app/headless.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "app/command.h"
#include "app/console_sink.h"
#include "app/engine.h"
#include "app/instance_control.h"
#include "core/log.h"
#include "core/text.h"
#include "shares/pair_service.h"
#include "sync/sync_progress.h"

namespace quorvane::app {

int RunHeadless(HeadlessLevel level) {
    // The signals are taken synchronously here; threads started later inherit the mask,
    // so no worker is ever interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Run as a service (standard input no terminal), nobody is there to type a password: none is
    // asked for, and the message says how to give the share its password.
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    auto sink = std::make_shared<ConsoleSink>(/*showMessages=*/true, interactive, level);
    const ConsoleSink::Registration registration(sink);
    const SyncActivityWatch activity([sink, level](const SyncActivityEvent& event) {
        if (auto text = ActivityText(event, level)) sink->Say(*text);
    });
    Engine engine;
    std::string error;
    if (!engine.Start(&error)) {
        std::cerr << "quorvane: " << error << "\n";
        return kExitFailure;
    }
    // Shares that could not be loaded are not "no shares": the engine does not run on without them.
    if (auto service = CurrentPairService()) {
        if (auto refusal = service->ListRefusal()) {
            std::cerr << "quorvane: " << core::EscapeControlCharacters(*refusal) << "\n";
            engine.Stop();
            return kExitFailure;
        }
    }
    WriteLog(LogLevel::INFO, "Quorvane runs without a window system");
    // The command line reaches this instance through its control socket; without one the
    // program still synchronises, and commands say that it runs.
    InstanceControl control(engine, HeadlessInstanceHooks());
    std::string controlProblem;
    if (!control.Start(&controlProblem)) {
        WriteLog(LogLevel::WARNING, "The command line cannot reach this instance: %s", controlProblem);
        std::cerr << "quorvane: the command line cannot reach this instance: "
                  << core::EscapeControlCharacters(controlProblem) << "\n";
    }
    engine.SyncAllPairs();

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    WriteLog(LogLevel::INFO, "Quorvane is ending (signal %d)", signal);
    // Requests under way end before the engine they use.
    control.Stop();
    engine.Stop();
    return kExitSuccess;
}

}  // namespace quorvane::app
