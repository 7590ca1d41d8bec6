#include "app/tray_run.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/command.h"
#include "app/engine.h"
#include "app/instance_client.h"
#include "app/instance_control.h"
#include "core/log.h"
#include "core/startup.h"
#include "platform/app_paths.h"
#include "platform/file_system.h"
#include "shares/pair_service.h"
#include "ui/message_service.h"
#include "ui/qt/quorvane_dlg.h"
#include "ui/qt/tray_host.h"
#include "ui/tray_menu_model.h"

namespace quorvane::app {
namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// SIGINT and SIGTERM (also from a "-closeRunning" start) end the program as Exit does. They are
// blocked before any thread starts, so every thread inherits that, and read on the window's thread.
class StopSignalNotifier {
  public:
    StopSignalNotifier() {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    }
    ~StopSignalNotifier() {
        delete m_notifier;
        if (m_fd >= 0) ::close(m_fd);
    }
    StopSignalNotifier(const StopSignalNotifier&) = delete;
    StopSignalNotifier& operator=(const StopSignalNotifier&) = delete;

    void QuitOnSignal(QApplication& app) {
        m_fd = ::signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (m_fd < 0) return;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, &app, [this, &app] {
            signalfd_siginfo info{};
            if (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                WriteLog(LogLevel::INFO, "Quorvane is ending (signal %d)", static_cast<int>(info.ssi_signo));
            app.quit();
        });
    }

  private:
    sigset_t m_signals;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace

namespace {

bool XServerAnswers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return answers;
}

bool WaylandAnswers() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    std::string path = display;
    if (path.front() != '/') {
        const auto runtime = platform::RuntimeFolder();
        if (!runtime) return false;
        path = platform::JoinPath(*runtime, path);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

}  // namespace

std::optional<std::string> DisplayProblem() {
    const bool x = IsSet("DISPLAY");
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    if (!x && !wayland) return std::string("no display (DISPLAY and WAYLAND_DISPLAY are unset)");
    if ((x && XServerAnswers()) || (wayland && WaylandAnswers())) return std::nullopt;
    return std::string("the display (") + (x ? std::string("DISPLAY=") + std::getenv("DISPLAY") : std::string()) +
           (x && wayland ? ", " : "") +
           (wayland ? std::string("WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY") : std::string()) +
           ") cannot be reached";
}

int RunTray(const char* programName, bool closeRunning) {
    StopSignalNotifier stopSignals;
    int argc = 1;
    char* argv[] = {const_cast<char*>(programName), nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvane"));
    QApplication::setDesktopFileName(QStringLiteral("quorvane"));
    // The program lives in the tray: closing a dialog never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start brings the running program forward; the box below is for one that does not answer.
    if (!closeRunning && AskInstanceToShow()) {
        WriteLog(LogLevel::INFO, "Attempt to run second copy of the application: the running one shows its menu");
        return kExitSuccess;
    }
    auto guard =
        core::AcquireSingleInstanceGuard(closeRunning, core::kGuardWait, std::chrono::seconds(60), AskInstanceToQuit);
    if (guard.outcome != core::GuardOutcome::Acquired) {
        const bool running = guard.outcome == core::GuardOutcome::AlreadyRunning;
        if (running) WriteLog(LogLevel::INFO, "Attempt to run second copy of the application");
        QMessageBox box(running ? QMessageBox::NoIcon : QMessageBox::Critical, QStringLiteral("Message"),
                        QString::fromStdString(running ? std::string(core::kAlreadyRunningText) : guard.problem),
                        QMessageBox::Ok);
        box.exec();
        return running ? kExitNotAnswered : kExitFailure;
    }

    ui::qt::DesktopTrayHost host;
    ui::qt::CQuorvaneDlg window(host);
    CMessageService& messages = GetMessageService();
    window.RegisterSinks(messages);
    window.CreateTray();

    Engine engine;
    std::string error;
    if (!engine.Start(&error)) {
        window.UnregisterSinks(messages);
        QMessageBox::critical(nullptr, QStringLiteral("Quorvane"), QString::fromStdString(error));
        return kExitFailure;
    }
    std::shared_ptr<CPairService> pairs = CurrentPairService();
    // The window lives until the end of this function, after the service has let go of it.
    std::shared_ptr<IPairsUpdateNotification> listener(&window, [](IPairsUpdateNotification*) {});
    if (pairs) pairs->SetNotification(listener);
    window.PairsUpdated();
    engine.SyncAllPairs();
    if (!pairs || pairs->GetPairs().empty())
        QTimer::singleShot(0, &window, [&window] { window.RunCommand(ui::ID_TRAY_NEW_SHARE); });

    // The command line reaches this instance through its control socket. Its requests arrive on
    // other threads; what touches the window is posted to the window's thread and never waited
    // for, so that ending the program never waits on a request that waits on the window.
    InstanceHooks hooks = HeadlessInstanceHooks();
    hooks.setPaused = [&window](bool pause) {
        QMetaObject::invokeMethod(
            &window,
            [&window, pause] {
                if (GetMessageService().IsPaused() != pause) window.RunCommand(ui::ID_TRAY_PAUSE);
            },
            Qt::QueuedConnection);
    };
    hooks.bringForward = [&window] {
        QMetaObject::invokeMethod(
            &window,
            [&window] {
                auto service = CurrentPairService();
                if (!service || service->GetPairs().empty())
                    window.RunCommand(ui::ID_TRAY_NEW_SHARE);
                else
                    window.PopupMenuAtCursor();
            },
            Qt::QueuedConnection);
        return true;
    };
    InstanceControl control(engine, hooks);
    std::string controlProblem;
    if (!control.Start(&controlProblem))
        WriteLog(LogLevel::WARNING, "The command line cannot reach this instance: %s", controlProblem);

    stopSignals.QuitOnSignal(app);
    QObject::connect(&window, &ui::qt::CQuorvaneDlg::exitRequested, &app, &QApplication::quit);
    WriteLog(LogLevel::INFO, "Quorvane runs with its tray icon");
    QApplication::exec();

    // The callers go first: a prompt still open answers no, the sinks and the listener are
    // unregistered, and the engine's threads end before the window does.
    window.EndPrompts();
    control.Stop();
    window.UnregisterSinks(messages);
    if (pairs) pairs->SetNotification(nullptr);
    pairs.reset();
    engine.Stop();
    WriteLog(LogLevel::INFO, "Quorvane has ended");
    return kExitSuccess;
}

}  // namespace quorvane::app
