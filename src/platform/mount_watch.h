#pragma once
// Tells when the mount table changes (a drive plugged in or out, a network share mounted).
//
// The kernel marks /proc/self/mountinfo with POLLPRI | POLLERR after every change of the
// mount table; a thread poll()s it together with an eventfd that stops it at once.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace quorvane::platform {

class MountWatch {
  public:
    using Callback = std::function<void()>;

    MountWatch() = default;
    ~MountWatch();  // stops the thread
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    // Starts the thread; `onChange` runs on it after every change of the mount table (several
    // quick changes may give one call or several). False, with `error` filled when given, if
    // the mount table cannot be watched or a watch is already running.
    [[nodiscard]] bool Start(Callback onChange, std::string* error = nullptr);
    // Wakes the thread at once and joins it; a running callback is finished first. Safe to
    // call more than once. Must not be called from the callback.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

  private:
    void Run();

    Callback m_onChange;
    std::thread m_thread;
    int m_mountsFd = -1;
    int m_stopFd = -1;
    std::atomic<bool> m_stopping{false};
};

}  // namespace quorvane::platform
