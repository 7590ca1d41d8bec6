#pragma once
// Runs the built program as a child process, for tests that drive it as a user would.
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::testing {

// The built executable.
std::string QuorvaneBinary();

struct ProcessResult {
    int exitCode = -1;     // -1 when killed by a signal or timed out
    int signal = 0;        // the terminating signal, if any
    bool timedOut = false;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts `args` (args[0] is the program) with `env` added to the environment and
    // `input` written to its standard input (then closed).
    ChildProcess(std::vector<std::string> args, std::map<std::string, std::string> env = {}, std::string input = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int sig);
    // Waits for the end, killing the process after `timeout`.
    ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool IsRunning();
    // Standard error read so far (non-blocking).
    std::string ErrSoFar();

private:
    void Drain(bool block);
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outText;
    std::string m_errText;
    std::optional<ProcessResult> m_result;
};

// Runs to the end and returns the result.
ProcessResult RunProcess(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                         std::string input = {}, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Polls `condition` until it holds or `timeout` passes; true when it held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        struct timespec ts {0, 10'000'000};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace quorvane::testing
