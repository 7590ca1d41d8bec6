/*
 * Turns synchronisation events into text for the headless program. ActivityText first drops what
 * the level leaves out, then lets ActionText word the event and adds the share's name; StampedLine
 * separately puts the local time before a text. Nothing here keeps state or writes output itself.
 */
#include "app/headless_output.h"

#include "app/progress_line.h"

namespace quorvane::app {
namespace {

bool IsScan(SyncActivity what) { return what == SyncActivity::ScanStarted || what == SyncActivity::ScanEnded; }

std::string ActionText(const SyncActivityEvent& event) {
    const std::string name = ShownName(event.name);
    switch (event.what) {
        case SyncActivity::Encrypted:
            return "encrypted " + name;
        case SyncActivity::Decrypted:
            return "decrypted " + name;
        case SyncActivity::DeletedInWorking:
            return "deleted " + name + " in the working folder";
        case SyncActivity::DeletedInExchange:
            return "deleted " + name + " in the exchange folder";
        case SyncActivity::BackupMade:
            return "backup made: " + name;
        case SyncActivity::ScanStarted:
            return "scan started";
        case SyncActivity::ScanEnded:
            return "scan ended";
    }
    // Reached only with a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new activity lacks its case.
    return {};
}

}  // namespace

std::string StampedLine(std::time_t when, std::string_view text) {
    std::tm local{};
    char stamp[32] = "";
    // If the time cannot be converted, the stamp stays empty and the line begins with the space.
    if (::localtime_r(&when, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line(stamp);
    line += ' ';
    line += text;
    return line;
}

std::optional<std::string> ActivityText(const SyncActivityEvent& event, HeadlessLevel level) {
    if (level == HeadlessLevel::Errors) return std::nullopt;
    if (IsScan(event.what) && level != HeadlessLevel::Verbose) return std::nullopt;
    return ActionText(event) + " (share \"" + ShownName(event.shareName) + "\")";
}

}  // namespace quorvane::app
