// quorvane: the headless engine and the command-line commands.
#include <pthread.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/command.h"
#include "app/headless.h"
#include "app/instance_client.h"
#include "app/stop_signals.h"
#ifdef QUORVANE_WITH_QT
#include "app/tray_run.h"
#endif
#include "core/startup.h"
#include "platform/diagnostics.h"
#include "platform/huge_page_heap.h"

namespace {

constexpr const char* kCloseRunningOption = "-closeRunning";
constexpr const char* kCloseRunningLongOption = "--close-running";

// Every task runs on a thread of its own, and tens of thousands of small files make as many
// threads. With the default stack (8 MiB, from the stack limit) 40 running tasks outgrow the C
// library's cache of thread stacks, so every thread maps a fresh stack and unmaps it at its end;
// with flushing left aside, that was a third of a first synchronisation of small files. No
// thread of the program needs much stack (the largest frames hold 64 KiB buffers), and with
// 512 KiB the stacks of all running tasks stay in the cache.
constexpr std::size_t kThreadStackSize = 512 * 1024;

// A crash must not write the shares' passwords (and whatever else is in memory) into a core file.
void DisableCoreDumps() {
    const rlimit none{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &none);
}

void UseSmallThreadStacks() {
    pthread_attr_t previous;
    if (pthread_getattr_default_np(&previous) != 0) return;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, kThreadStackSize) == 0)
            (void)pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    // Some runtimes refuse stacks this small (GCC's ThreadSanitizer does): then no thread could
    // start at all, so the default stays.
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        (void)pthread_setattr_default_np(&previous);
    }
    pthread_attr_destroy(&previous);
}

// Commands are words; the tray application and the headless engine take options only.
bool RunsTheEngine(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (!arg.starts_with('-')) return false;
    }
    return true;
}

// "-closeRunning" counts wherever it stands in the command line, also inside another word;
// "--close-running" is its long form.
bool TakeCloseRunning(std::vector<std::string>& args) {
    bool found = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == kCloseRunningLongOption) {
            found = true;
            it = args.erase(it);
            continue;
        }
        if (it->find(kCloseRunningOption) != std::string::npos) {
            found = true;
            if (*it == kCloseRunningOption) {
                it = args.erase(it);
                continue;
            }
        }
        ++it;
    }
    return found;
}

int RunEngine(bool closeRunning, quorvane::app::HeadlessLevel level) {
    auto guard = quorvane::core::AcquireSingleInstanceGuard(closeRunning, quorvane::core::kGuardWait,
                                                            std::chrono::seconds(60), quorvane::app::AskInstanceToQuit);
    if (guard.outcome != quorvane::core::GuardOutcome::Acquired) {
        std::cerr << "quorvane: "
                  << (guard.outcome == quorvane::core::GuardOutcome::AlreadyRunning
                          ? quorvane::core::kAlreadyRunningText
                          : guard.problem)
                  << "\n";
        return guard.outcome == quorvane::core::GuardOutcome::AlreadyRunning ? quorvane::app::kExitNotAnswered
                                                                             : quorvane::app::kExitFailure;
    }
    return quorvane::app::RunHeadless(level);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane::app;
    std::vector<std::string> args(argv + 1, argv + argc);
    // The tray application and the headless engine keep a share's records in memory for as long
    // as they run; commands are short, and a restart would only slow them down.
    if (RunsTheEngine(args)) quorvane::platform::UseHugePageHeap(argv);
    const bool closeRunning = TakeCloseRunning(args);

    DisableCoreDumps();
    UseSmallThreadStacks();
    quorvane::core::InitialiseCore();

    CLI::App cli{"Quorvane keeps working folders encrypted in a cloud folder.", "quorvane"};
    cli.set_version_flag("--version", std::string("quorvane ") + QUORVANE_VERSION_TEXT);
    bool headless = false;
    cli.add_flag("--headless", headless, "Run the synchronisation engine without a window system");
    // The subcommands' own --quiet (sync) is theirs: these two stand before any command.
    bool verbose = false;
    bool quiet = false;
    auto* verboseFlag =
        cli.add_flag("--verbose", verbose, "With --headless: also print when each scan of a share starts and ends");
    cli.add_flag("--quiet", quiet, "With --headless: print only errors, not what was done")->excludes(verboseFlag);
    // Taken out of the arguments before parsing; listed here for --help.
    bool closeRunningListed = false;
    cli.add_flag("--close-running", closeRunningListed,
                 "Ask a running Quorvane to end (also -closeRunning), then start in its place");
    cli.require_subcommand(0, 1);
    // A command line that cannot be used is a problem like any other: on standard error, named as ours.
    cli.failure_message(
        [](const CLI::App*, const CLI::Error& e) { return "quorvane: " + std::string(e.what()) + " (see --help)\n"; });

    CommandAction action;
    RegisterFileCommands(cli, action);
    RegisterShareCommands(cli, action);
    RegisterDesktopCommands(cli, action);
    RegisterControlCommands(cli, action);
    // Set after the commands are made: they would each repeat it in their own help.
    cli.footer(kExitStatusHelp);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        cli.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int code = cli.exit(e);
        return code == 0 ? kExitSuccess : kExitUsage;
    }
    if (action) {
        // Commands speak for themselves; the log still gets its lines.
        quorvane::platform::SetDiagnosticOutputEnabled(false);
        const int status = action();
        // A command stopped by Ctrl-C (after cleaning up) ends as one killed by it.
        StopSignals::EndByReceivedSignal();
        return status;
    }
#ifdef QUORVANE_WITH_QT
    if (!headless) {
        const std::optional<std::string> displayProblem = DisplayProblem();
        if (!displayProblem) return RunTray(argc > 0 ? argv[0] : "quorvane", closeRunning);
        std::cerr << "quorvane: " << *displayProblem << ": running without a window, as with --headless\n";
    }
#else
    // Without the tray application in this build, the program's main job is the headless engine.
    (void)headless;
#endif
    return RunEngine(closeRunning, quiet     ? HeadlessLevel::Errors
                                   : verbose ? HeadlessLevel::Verbose
                                             : HeadlessLevel::Actions);
}
