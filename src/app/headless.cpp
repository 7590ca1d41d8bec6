#include "app/headless.h"

#include <signal.h>

#include "app/command.h"
#include "core/log.h"

namespace quorvane::app {

int RunHeadless() {
    // The signals are taken synchronously here; threads started later inherit the mask,
    // so no worker is ever interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    WriteLog(LogLevel::INFO, "Quorvane runs without a window system");
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    WriteLog(LogLevel::INFO, "Quorvane is ending (signal %d)", signal);
    return kExitSuccess;
}

}  // namespace quorvane::app
