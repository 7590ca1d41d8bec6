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
    [[nodiscard]] bool LoadList(const IInterrupted* interrupter = nullptr);
    // Writes the whole list (atomically: the previous file survives a failure), mode 0600.
    [[nodiscard]] bool SaveList();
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

private:
    std::vector<std::shared_ptr<Pair>> m_pairs;
};

}  // namespace quorvane
