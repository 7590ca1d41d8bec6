/*
 * Starts a program with its three standard streams on pipes, gathers what it writes and collects
 * its exit status. The constructor forks and executes; afterwards the parent reads both output
 * pipes without blocking, through Drain. IsRunning reaps the child and fills m_result, which from
 * then on marks the process as gone. Wait alternates the two until the end or the timeout.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quorvane::testing {

std::string QuorvaneBinary() { return std::string(QUORVANE_BINARY_DIR) + "/src/app/quorvane"; }

ChildProcess::ChildProcess(std::vector<std::string> args, std::map<std::string, std::string> env, std::string input) {
    int in[2], out[2], err[2];
    // O_CLOEXEC closes these descriptors at the exec, while the copies made by dup2 stay open.
    // Otherwise the child would hold the write end of its own standard input and never see its
    // end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setsid();  // no controlling terminal: password prompts must not reach the test's terminal
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
    ::fcntl(m_out, F_SETFL, O_NONBLOCK);
    ::fcntl(m_err, F_SETFL, O_NONBLOCK);
    if (!input.empty()) {
        ::signal(SIGPIPE, SIG_IGN);
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
}

ChildProcess::~ChildProcess() {
    // A set m_result means the child was already reaped, and its process number may by now belong
    // to another process.
    if (!m_result && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
}

void ChildProcess::Signal(int sig) {
    if (!m_result && m_pid > 0) ::kill(m_pid, sig);
}

void ChildProcess::Drain(bool block) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (::poll(fds, 2, block ? 50 : 0) <= 0) return;
    char buf[65536];
    for (auto [fd, text] : {std::pair{m_out, &m_outText}, std::pair{m_err, &m_errText}}) {
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // 0 is the end of the stream; a negative result includes a pipe that is merely empty
            // for now, as both ends read here are non-blocking.
            if (n <= 0) break;
            text->append(buf, static_cast<std::size_t>(n));
        }
    }
}

bool ChildProcess::IsRunning() {
    if (m_result) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0) return true;
    ProcessResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    Drain(false);
    result.out = m_outText;
    result.err = m_errText;
    m_result = result;
    return false;
}

std::string ChildProcess::ErrSoFar() {
    Drain(false);
    return m_errText;
}

ProcessResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    // Draining inside the loop matters: a child that has filled a pipe blocks in its write and
    // would not exit until someone reads.
    while (IsRunning()) {
        Drain(true);
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            // The loop goes on after the kill until IsRunning has reaped the child, so m_result is
            // set when it ends.
            timedOut = true;
        }
    }
    // Collect what the pipes still hold.
    for (int i = 0; i < 20; ++i) Drain(false);
    // IsRunning copied the texts before this last draining, so they are copied again.
    m_result->out = m_outText;
    m_result->err = m_errText;
    m_result->timedOut = timedOut;
    return *m_result;
}

ProcessResult RunProcess(std::vector<std::string> args, std::map<std::string, std::string> env, std::string input,
                         std::chrono::milliseconds timeout) {
    ChildProcess child(std::move(args), std::move(env), std::move(input));
    return child.Wait(timeout);
}

}  // namespace quorvane::testing
