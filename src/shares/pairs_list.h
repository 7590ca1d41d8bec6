#pragma once
// The user's shares in list order, saved as "pairs.list" in the application data folder.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/interrupted.h"
#include "shares/pair.h"

namespace quorvane {

class CPairsList {
  public:
    CPairsList() = default;
    // Drops every pair (stopping the watchers of those nobody else holds).
    ~CPairsList();
    CPairsList(const CPairsList&) = delete;
    CPairsList& operator=(const CPairsList&) = delete;

    // Held for every change of membership and by every walk that does not hold the pair service's
    // lock. Order: the service lock first, then this one.
    mutable std::recursive_mutex m_addDeleteMutex;

    // Replaces the content with the pairs of the file. A pair whose folders are missing is loaded
    // suspended; every loaded pair's watcher is started. Any structural fault drops the whole list.
    // A file that is not there is an empty list; one that is there but cannot be read or parsed (or
    // a load that was interrupted) marks the load failed (LoadFailed).
    [[nodiscard]] bool LoadList(const IInterrupted* interrupter = nullptr);
    // Writes the whole list (atomically: the previous file survives a failure), mode 0600. Refused
    // while the load failed: the empty list stands for nothing, and the file may hold every share.
    [[nodiscard]] bool SaveList();
    // The last load failed (see LoadList), or MarkLoadFailed was called; AcceptLoss or a good load ends it.
    bool LoadFailed() const;
    // Why, in a few words ("Permission denied", "damaged"); empty when the load did not fail.
    std::string LoadProblem() const;
    // Marks the list as failed without reading the file (a refusal that stands from an earlier run).
    void MarkLoadFailed(std::string problem);
    // The user accepts that the stored list is lost: the empty list may be saved from now on.
    void AcceptLoss();
    // The application data folder + "/pairs.list"; nullopt (and an ERROR line) when it is unknown.
    static std::optional<std::string> GetFileName();

    // Empties the list and stops the watchers of the pairs it held.
    void RemoveAllPairs();
    void AddTail(std::shared_ptr<Pair> pair);
    // Unlinks the pair at `index` and hands it back (null when out of range).
    std::shared_ptr<Pair> RemoveAt(std::size_t index);
    // Puts a pair back at `index` (at the end when beyond it).
    void InsertAt(std::size_t index, std::shared_ptr<Pair> pair);
    // Replaces the pair at `index`; false when out of range.
    bool SetAt(std::size_t index, std::shared_ptr<Pair> pair);
    std::shared_ptr<Pair> GetAt(std::size_t index) const;
    std::size_t GetCount() const;
    // The pairs in list order, copied under the lock.
    std::vector<std::shared_ptr<Pair>> GetPairs() const;
    // Calls `visit` for every pair in list order while holding m_addDeleteMutex.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        std::lock_guard lock(m_addDeleteMutex);
        for (const auto& pair : m_pairs) visit(pair);
    }

    // The build's list pass phrase: the key text of every password block.
    static const char* PassPhrase();

    // The values of one stored record (exposed for tests and tools).
    struct PairRecord {
        std::int32_t id = -1;
        std::int32_t reserved = 10;
        std::int32_t scanPriority = -1;
        std::int32_t syncPriority = -1;
        std::string workingFolder;
        std::string exchangeFolder;
        std::string password;
        std::optional<std::string> shareName;  // none: a record of the first version
    };
    // The file's bytes for `records` (header included); nullopt when a password block cannot be encrypted.
    static std::optional<std::string> SerializeRecords(const std::vector<PairRecord>& records);
    // The records of a file's bytes (header included), or nullopt for any structural fault (logged as
    // the loader logs it, with `path` in the messages).
    static std::optional<std::vector<PairRecord>> ParseRecords(std::string_view bytes, const std::string& path,
                                                               const IInterrupted* interrupter);

    // A pairs list that failed to load is moved aside under a dated name ("pairs.list.unreadable-...")
    // and the refusal is remembered across runs by a marker file in the data folder
    // ("pairs.list.refused", naming the kept file and the reason) until the user restores a good
    // list or accepts the loss. While the marker is there no run reads or writes pairs.list.
    struct Refusal {
        std::string keptFile;  // empty when the file could not be moved (it stays in place)
        std::string problem;
    };
    // The refusal left by an earlier run, if any.
    static std::optional<Refusal> StandingRefusal();
    // Moves the list file aside and writes the marker; the refusal as it stands now.
    static Refusal RefuseDamagedFile(const std::string& problem);
    // Removes the marker; false when it stays.
    [[nodiscard]] static bool ClearRefusal();
    // The line that tells the user what happened and the two ways on.
    static std::string RefusalText(const Refusal& refusal);
    enum class RestoreResult { Restored, NothingToRestore, Failed };
    // Reads the list again (pairs.list, else the kept file, which is then copied back): a good read
    // ends the refusal. `text` says what happened.
    static RestoreResult RestoreRefusedList(std::string& text);

  private:
    std::vector<std::shared_ptr<Pair>> m_pairs;
    bool m_loadFailed = false;  // guarded by m_addDeleteMutex
    std::string m_loadProblem;
};

}  // namespace quorvane
