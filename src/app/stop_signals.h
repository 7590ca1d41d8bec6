#pragma once
// Ctrl-C, a termination request or a hang-up while a command synchronises: the signal is caught,
// so that the command stops its engine first (every copy under way removes its temporary file,
// which a cloud client would otherwise upload half written) and only then ends by that signal.
#include <signal.h>

namespace quorvane::app {

class StopSignals {
  public:
    // Catches SIGINT, SIGTERM and SIGHUP from now on.
    StopSignals();
    // Restores the handling that was there before.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal caught, or 0.
    static int Received();
    // Ends the process by the caught signal with its default action, as the shell expects of a
    // command stopped by Ctrl-C; returns when none was caught.
    static void EndByReceivedSignal();
};

// While one lives, the calling thread blocks the stop signals, so that the threads it starts
// (and theirs) never take one: a signal then always reaches the thread that waits for it.
class StopSignalsBlockedForNewThreads {
  public:
    StopSignalsBlockedForNewThreads();
    ~StopSignalsBlockedForNewThreads();
    StopSignalsBlockedForNewThreads(const StopSignalsBlockedForNewThreads&) = delete;
    StopSignalsBlockedForNewThreads& operator=(const StopSignalsBlockedForNewThreads&) = delete;

  private:
    sigset_t m_previous;
};

}  // namespace quorvane::app
