#pragma once
// What the engine is doing, for whoever watches while it does it: the progress of the file copies
// (a command on a terminal draws it) and one event per thing done to a share (the headless program
// prints them). Like SyncTally, both cost one atomic load per note while nobody watches.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane {

struct SyncProgressState {
    std::size_t filesDone = 0;
    std::size_t filesKnown = 0;  // the copies queued since the watch opened
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesKnown = 0;
    std::string current;  // the last copy started: its path relative to the share's folders
    bool operator==(const SyncProgressState&) const = default;
};

// Counts the copies queued, started and ended while it is open. A copy queued before the watch
// opened is not counted at all, so that the files done never outgrow the files known.
class SyncProgress {
  public:
    SyncProgress();
    ~SyncProgress();
    SyncProgress(const SyncProgress&) = delete;
    SyncProgress& operator=(const SyncProgress&) = delete;

    SyncProgressState State() const;

    // Called by the engine. A copy takes a ticket when it is queued (0 while nobody watches) and
    // hands it back once: finished (done) or dropped (replaced or stopped: no longer known).
    static std::uint64_t NoteQueued(std::uint64_t bytes);
    static void NoteStarted(std::uint64_t ticket, std::string_view relativePath);
    static void NoteFinished(std::uint64_t ticket, std::uint64_t bytes);
    static void NoteDropped(std::uint64_t ticket, std::uint64_t bytes);

  private:
    template <typename Change>
    static void ForEachCounting(std::uint64_t ticket, const Change& change);

    std::uint64_t m_firstTicket = 0;
    SyncProgressState m_state;
};

// The ticket of one copy: handed back when the copy ends, or dropped if it never does.
class ProgressTicket {
  public:
    explicit ProgressTicket(std::uint64_t bytes) : m_ticket(SyncProgress::NoteQueued(bytes)), m_bytes(bytes) {}
    ~ProgressTicket() { End(false); }
    ProgressTicket(const ProgressTicket&) = delete;
    ProgressTicket& operator=(const ProgressTicket&) = delete;

    void Start(std::string_view relativePath) const {
        if (m_ticket != 0) SyncProgress::NoteStarted(m_ticket, relativePath);
    }
    // `done`: the copy ran to an end of its own (copied, or failed and reported).
    void End(bool done) {
        if (m_ticket == 0) return;
        if (done)
            SyncProgress::NoteFinished(m_ticket, m_bytes);
        else
            SyncProgress::NoteDropped(m_ticket, m_bytes);
        m_ticket = 0;
    }

  private:
    std::uint64_t m_ticket;
    std::uint64_t m_bytes;
};

enum class SyncActivity {
    Encrypted,
    Decrypted,
    DeletedInWorking,
    DeletedInExchange,
    BackupMade,  // `name` is the backup's full path
    ScanStarted,
    ScanEnded,
};

struct SyncActivityEvent {
    SyncActivity what;
    std::string shareName;
    std::string name;  // the file's path relative to the share's folders (none for a scan)
};

// Hands every event noted while it is open to `onEvent` (on the engine's thread that noted it;
// the callback must be quick and must not note events itself).
class SyncActivityWatch {
  public:
    using Callback = std::function<void(const SyncActivityEvent&)>;
    explicit SyncActivityWatch(Callback onEvent);
    ~SyncActivityWatch();
    SyncActivityWatch(const SyncActivityWatch&) = delete;
    SyncActivityWatch& operator=(const SyncActivityWatch&) = delete;

    static void Note(SyncActivity what, std::string_view shareName, std::string_view name = {});

  private:
    Callback m_onEvent;
};

// Notes a scan of the share as started, and as ended when it goes out of scope.
class ScanActivityScope {
  public:
    explicit ScanActivityScope(std::string shareName) : m_shareName(std::move(shareName)) {
        SyncActivityWatch::Note(SyncActivity::ScanStarted, m_shareName);
    }
    ~ScanActivityScope() { SyncActivityWatch::Note(SyncActivity::ScanEnded, m_shareName); }
    ScanActivityScope(const ScanActivityScope&) = delete;
    ScanActivityScope& operator=(const ScanActivityScope&) = delete;

  private:
    std::string m_shareName;
};

}  // namespace quorvane
