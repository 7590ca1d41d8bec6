/*
 * A handler only notes the first stop signal in a flag; the process ends later, when
 * EndByReceivedSignal raises that signal again. Flag and saved actions are shared by the whole
 * process, so two StopSignals objects must not overlap: the second would save Catch as the
 * previous action.
 */
#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <array>

namespace quorvane::app {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_received = 0;
std::array<struct sigaction, kStopSignals.size()> g_previous{};

void Catch(int signal) {
    // SIGINT followed by SIGTERM leaves SIGINT here.
    if (g_received == 0) g_received = signal;
}

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    g_received = 0;
    struct sigaction catcher {};
    catcher.sa_handler = Catch;
    sigemptyset(&catcher.sa_mask);
    // Restartable system calls resume after Catch instead of failing with EINTR.
    catcher.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &catcher, &g_previous[i]);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

int StopSignals::Received() { return g_received; }

void StopSignals::EndByReceivedSignal() {
    const int signal = g_received;
    if (signal == 0) return;
    ::signal(signal, SIG_DFL);
    // If blocked in this thread, the raised signal would stay pending and the process would live
    // on.
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

StopSignalsBlockedForNewThreads::StopSignalsBlockedForNewThreads() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

StopSignalsBlockedForNewThreads::~StopSignalsBlockedForNewThreads() {
    // Restoring the whole mask keeps signals blocked that were blocked before.
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

}  // namespace quorvane::app
