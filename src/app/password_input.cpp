#include "app/password_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>

#include "core/text.h"

namespace quorvane::app {
namespace {

void StripLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// A signal that arrives while echo is off: the read is interrupted, the terminal set back, and
// the signal delivered again with its own handling, so that Ctrl-C at the prompt never leaves the
// shell without echo.
volatile sig_atomic_t g_interruptingSignal = 0;

void NoteInterruptingSignal(int signal) { g_interruptingSignal = signal; }

class PromptSignals {
  public:
    PromptSignals() {
        g_interruptingSignal = 0;
        struct sigaction catcher {};
        catcher.sa_handler = NoteInterruptingSignal;
        sigemptyset(&catcher.sa_mask);
        catcher.sa_flags = 0;  // no SA_RESTART: the read must return
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &catcher, &m_previous[i]);
    }
    ~PromptSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &m_previous[i], nullptr);
        if (g_interruptingSignal != 0) ::raise(g_interruptingSignal);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

    static sigset_t Set() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kSignals) sigaddset(&set, signal);
        return set;
    }

  private:
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::array<struct sigaction, kSignals.size()> m_previous{};
};

}  // namespace

std::optional<std::string> ReadLineFromStdin() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    StripLineEnd(line);
    return line;
}

std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt, int withdrawn) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const PromptSignals signals;  // declared first: it re-raises only after the terminal is restored
    termios old{};
    const bool isTerminal = ::tcgetattr(fd, &old) == 0;
    if (isTerminal) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string line;
    line.reserve(256);  // no reallocation leaves a copy of a typed password behind
    char c = 0;
    bool gotAny = false;
    // The signals are blocked except while waiting in ppoll, which unblocks them atomically: one
    // that comes between two reads is not lost (a blocking read would then wait for ever).
    const sigset_t stopSignals = PromptSignals::Set();
    sigset_t waiting;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waiting);
    bool takenBack = false;
    while (g_interruptingSignal == 0) {
        pollfd inputs[2] = {{fd, POLLIN, 0}, {withdrawn, POLLIN, 0}};
        const int ready = ::ppoll(inputs, withdrawn >= 0 ? 2 : 1, nullptr, &waiting);
        if (g_interruptingSignal != 0) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (withdrawn >= 0 && inputs[1].revents != 0) {
            takenBack = true;
            break;
        }
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        gotAny = true;
        if (c == '\n') break;
        line.push_back(c);
    }
    pthread_sigmask(SIG_SETMASK, &waiting, nullptr);
    if (takenBack) (void)!::write(fd, "\n", 1);  // what follows starts on a line of its own
    if (isTerminal) ::tcsetattr(fd, TCSAFLUSH, &old);
    ::close(fd);
    if (!gotAny || takenBack || g_interruptingSignal != 0) {
        core::WipeSecret(line);
        return std::nullopt;
    }
    StripLineEnd(line);
    return line;
}

}  // namespace quorvane::app
